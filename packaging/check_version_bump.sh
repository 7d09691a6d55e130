#!/usr/bin/env bash
# Sets another project version in a copy of the source, builds it and checks that the version
# reaches the banner, the usage text, --help, --version, both manual pages and the package.
# Usage: check_version_bump.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
stop() { echo "FAIL: $*" >&2; exit 1; }

# A version no file of the source spells: 3.7.0, printed as 3.07.
src="$scratch/src" build="$scratch/build"
mkdir "$src"
for entry in CMakeLists.txt src tests man packaging examples bench fuzz docs python; do
  [ -e "$source_dir/$entry" ] && cp -r "$source_dir/$entry" "$src/"
done
sed -i -E 's/^project\(exid VERSION [0-9.]+ /project(exid VERSION 3.7.0 /' "$src/CMakeLists.txt"
grep -q '^project(exid VERSION 3.7.0 ' "$src/CMakeLists.txt" || stop "no project version to bump in CMakeLists.txt"

if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF -DEXID_ARCHIVES=OFF &&
       cmake --build "$build" -j 4 --target exid exid-nl compressed_documents; } >"$scratch/build.log" 2>&1; then
  tail -30 "$scratch/build.log" >&2
  stop "the scratch build failed"
fi

mkdir "$scratch/empty"
# Line `line` of what `program args` prints in an empty directory.
line_of() {
  local line=$1 program=$2; shift 2
  (cd "$scratch/empty" && "$build/$program" "$@" 2>&1) | sed -n "${line}p"
}
expect() {
  local expected=$1 actual=$2 what=$3
  [ "$actual" = "$expected" ] || fail "$what: '$actual', expected '$expected'"
}
english_banner='EXID                         version 3.07                     for help: EXID /h'
english_title='EXID                         version 3.07                         EXID project'
dutch_banner='EXID                          versie 3.07                         hulp: EXID /h'
dutch_title='EXID                          versie 3.07                         EXID project'
expect "$english_banner" "$(line_of 1 exid)" "exid's banner"
expect "$english_title" "$(line_of 1 exid /h)" "exid /h"
expect "$english_title" "$(line_of 1 exid --help)" "exid --help"
expect "exid 3.07" "$(line_of 1 exid --version)" "exid --version"
expect "$dutch_banner" "$(line_of 1 exid-nl)" "exid-nl's banner"
expect "$dutch_title" "$(line_of 1 exid-nl -h)" "exid-nl -h"
expect "exid-nl 3.07" "$(line_of 1 exid-nl --version)" "exid-nl --version"

# The manual pages as the build writes them: the banner, --version and the page footer.
render() { zcat "$1" | MANWIDTH=100 MANPAGER=cat PAGER=cat man -l - 2>/dev/null; }
english_page=$(render "$build/packaging/exid.1.gz")
dutch_page=$(render "$build/packaging/exid-nl.1.gz")
for text in "$english_banner" "Print \"exid 3.07\"" "EXID 3.07"; do
  grep -qF -- "$text" <<<"${english_page//[“”]/\"}" || fail "man page exid.1 lacks '$text'"
done
for text in "$dutch_banner" "\"exid-nl 3.07\"" "EXID 3.07"; do
  grep -qF -- "$text" <<<"${dutch_page//[“”]/\"}" || fail "man page exid-nl.1 lacks '$text'"
done
if grep -qF "1.00" <<<"$english_page$dutch_page"; then
  fail "a manual page still says 1.00: $(grep -F 1.00 <<<"$english_page$dutch_page" | head -3)"
fi

# The package: its version, its changelog and the pages it installs.
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  stop "cpack failed"
fi
deb="$scratch/out/exid_3.7.0_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || stop "cpack made no $(basename "$deb")"
expect 3.7.0 "$(dpkg-deb -f "$deb" Version)" "the package's version"
dpkg-deb -x "$deb" "$scratch/root" || stop "dpkg-deb -x failed"
# Read whole before they are searched: a search that stops at its first match would cut the
# pipe under zcat, and pipefail would take that for a failure.
changelog=$(zcat "$scratch/root/usr/share/doc/exid/changelog.gz")
[[ ${changelog%%$'\n'*} == *"exid (3.7.0)"* ]] || fail "the package's changelog is not for 3.7.0"
for page in man1/exid.1.gz nl/man1/exid-nl.1.gz; do
  text=$(zcat "$scratch/root/usr/share/man/$page")
  grep -qx '\.ds Vn 3\.07' <<<"$text" || fail "the package's $page is not for 3.07"
done
expect "exid 3.07" "$("$scratch/root/usr/bin/exid" --version)" "the packaged exid --version"

[ "$failed" -eq 0 ] && echo "version 3.7.0 (3.07) in the banners, usage texts, --version, manual pages and package"
exit "$failed"
