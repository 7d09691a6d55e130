#!/usr/bin/env bash
# Builds the Debian package, runs lintian on it (any error or warning fails), unpacks it, and
# checks its fields, its files and that its programs run as the built ones.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR VERSION EXID EXID_NL ARCHIVES
# (ARCHIVES is 1 when the build reads archives, else 0)
set -uo pipefail
build_dir=$1 source_dir=$2 version=$3 exid=$4 exid_nl=$5 archives=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
stop() { echo "FAIL: $*" >&2; exit 1; }

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  stop "cpack failed"
fi
deb="$scratch/out/exid_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || stop "cpack made no $(basename "$deb"), but: $(cd "$scratch/out" && ls -- *.deb 2>/dev/null)"

# Every lintian error or warning fails the check.
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1; then
    fail "lintian: $(cat "$scratch/lintian.out")"
  fi
else
  fail "lintian is not installed (bash tests/install_deps)"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = exid ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Recommends)" = "arj, unzip, lhasa" ] || fail "Recommends is '$(field Recommends)'"
# dpkg-shlibdeps puts the C and C++ runtimes here; without it Depends is empty.
depends=$(field Depends)
[[ $depends == *libc6* && $depends == *libstdc++* ]] || fail "Depends lacks libc6 or libstdc++: '$depends'"
# --archives loads libarchive's run-time library, when the build has archive support.
if [ "$archives" = 1 ]; then
  [[ $depends == *"libarchive13 (>= "* ]] || fail "Depends lacks libarchive13: '$depends'"
fi
[[ $(field Maintainer) == *EXID*\<*@*.*\> ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long part: '$description'"

root="$scratch/root"
dpkg-deb -x "$deb" "$root" || stop "dpkg-deb -x failed"
for program in exid exid-nl; do
  [ -x "$root/usr/bin/$program" ] || fail "no executable usr/bin/$program"
  # Debian's hardening: relocations bound at start and read-only, FORTIFY's checked calls.
  dynamic=$(readelf -d "$root/usr/bin/$program" 2>&1)
  [[ $dynamic == *BIND_NOW* ]] || fail "usr/bin/$program is not linked with -z now"
  [[ $(readelf -lW "$root/usr/bin/$program") == *GNU_RELRO* ]] || fail "usr/bin/$program has no RELRO"
  [[ $(readelf -sW --dyn-syms "$root/usr/bin/$program") =~ __[a-z]+_chk ]] ||
    fail "usr/bin/$program calls no FORTIFY-checked function"
done
same_page() { zcat "$2" 2>/dev/null | cmp -s "$1" -; }
# The pages as the build wrote them, with the project's version.
pages="$build_dir/packaging/pages"
same_page "$pages/exid.1" "$root/usr/share/man/man1/exid.1.gz" ||
  fail "usr/share/man/man1/exid.1.gz is missing or differs from man/exid.1"
same_page "$pages/exid.1" "$root/usr/share/man/man1/exid-nl.1.gz" ||
  fail "usr/share/man/man1/exid-nl.1.gz (English) is missing or differs from man/exid.1"
same_page "$pages/exid-nl.1" "$root/usr/share/man/nl/man1/exid-nl.1.gz" ||
  fail "usr/share/man/nl/man1/exid-nl.1.gz is missing or differs from man/exid-nl.1"
completions="$root/usr/share/bash-completion/completions"
cmp -s "$source_dir/packaging/exid-completion.bash" "$completions/exid" ||
  fail "usr/share/bash-completion/completions/exid is missing or differs from packaging/exid-completion.bash"
[ "$(readlink "$completions/exid-nl")" = exid ] ||
  fail "usr/share/bash-completion/completions/exid-nl is no link to exid"
# Read whole first: head and grep -q stop early, which would cut the pipe under zcat.
changelog=$(zcat "$root/usr/share/doc/exid/changelog.gz" 2>/dev/null)
[[ ${changelog%%$'\n'*} == *"exid ($version)"* ]] ||
  fail "usr/share/doc/exid/changelog.gz is missing or not for version $version"
[ -s "$root/usr/share/doc/exid/copyright" ] || fail "no usr/share/doc/exid/copyright"
if [ -f "$source_dir/README.md" ]; then
  cmp -s "$source_dir/README.md" "$root/usr/share/doc/exid/README.md" ||
    fail "usr/share/doc/exid/README.md is missing or differs from README.md"
fi

# The unpacked programs must print the same bytes and exit with the same status as the built ones:
# the usage text, and a run over an empty directory.
mkdir "$scratch/empty"
compare_run() {
  local name=$1 built=$2; shift 2
  local built_status packed_status
  (cd "$scratch/empty" && "$built" "$@") >"$scratch/built.out" 2>&1
  built_status=$?
  (cd "$scratch/empty" && "$root/usr/bin/$name" "$@") >"$scratch/packed.out" 2>&1
  packed_status=$?
  if [ ! -s "$scratch/built.out" ]; then
    fail "built $name $* printed nothing"
  elif ! cmp -s "$scratch/built.out" "$scratch/packed.out"; then
    fail "unpacked $name $* prints other output than the built one:"
    diff "$scratch/built.out" "$scratch/packed.out" >&2
  fi
  [ "$built_status" -eq "$packed_status" ] ||
    fail "unpacked $name $* exits with $packed_status, the built one with $built_status"
}
compare_run exid "$exid" /h
compare_run exid "$exid"
compare_run exid-nl "$exid_nl" /h
compare_run exid-nl "$exid_nl"

# The library: its headers as in the source, and a program built against the unpacked package
# alone, through its pkg-config file, gives the record the built program gives.
for header in exid.h verdict.h; do
  cmp -s "$source_dir/src/exid/$header" "$root/usr/include/exid/$header" ||
    fail "usr/include/exid/$header is missing or differs from src/exid/$header"
done
pc=$(find "$root/usr/lib" -name exid.pc -path '*/pkgconfig/*' | head -n 1)
if [ -z "$pc" ]; then
  fail "no pkgconfig/exid.pc"
else
  library_dir=$(dirname "$(dirname "$pc")")
  [ -e "$library_dir/libexid.so.1" ] && [ -e "$library_dir/libexid.a" ] ||
    fail "no libexid.so.1 or libexid.a beside pkgconfig/exid.pc"
  cat >"$scratch/caller.cc" <<'CALLER'
#include <exid/exid.h>
#include <cstdio>
int main(int, char** argv) {
  const exid::verdict v = exid::examine_file(argv[1], {});
  std::printf("\"category\":\"%s\",\"code\":%d,\"size\":%llu\n", v.category_identifier.c_str(),
              v.code, static_cast<unsigned long long>(v.size));
}
CALLER
  printf 'MZ\x10\x00\x02\x00' >"$scratch/empty/SMALL.EXE"
  head -c 1100 /dev/zero >>"$scratch/empty/SMALL.EXE"
  if ! g++ -o "$scratch/caller" "$scratch/caller.cc" \
         $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs exid) 2>"$scratch/caller.log"; then
    fail "a program does not build against the package's library: $(cat "$scratch/caller.log")"
  else
    got=$(LD_LIBRARY_PATH=$library_dir "$scratch/caller" "$scratch/empty/SMALL.EXE")
    record=$("$exid" --json "$scratch/empty/SMALL.EXE")
    [[ $record == *"$got"* ]] || fail "the library gives '$got', the program '$record'"
    [[ $(LD_LIBRARY_PATH=$library_dir ldd "$scratch/caller") == *"$library_dir/libexid.so.1 "* ]] ||
      fail "the program built against the package does not load its libexid.so.1"
  fi
fi

if [ "$failed" -eq 0 ]; then
  echo "$(basename "$deb"): lintian clean; Depends: $depends; programs, library and manual pages check out"
fi
exit "$failed"
