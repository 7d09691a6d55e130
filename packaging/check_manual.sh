#!/usr/bin/env bash
# Checks a manual page: lint clean, and its options section documents exactly the program's options.
# Usage: check_manual.sh PROGRAM PAGE OPTIONS_HEADING
set -uo pipefail
program=$1 page=$2 heading=$3
failed=0
fail() { echo "FAIL: $page: $*" >&2; failed=1; }

# Runs a linter, or a formatter whose rendered text is dropped; any message
# counts as a fault, since groff reports its warnings with exit status 0.
lint() {
  local messages status
  messages=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
    fail "'$*' (status $status): $messages"
  fi
}
render_80_columns() { MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$1" >/dev/null; }
lint groff -ww -z -man "$page"
lint groff -t -ww -z -man -Tutf8 "$page"
lint mandoc -T lint "$page"
lint render_80_columns "$page"

# Non-ASCII text goes through roff escapes such as \(:e, so that every formatter reads it alike.
if LC_ALL=C grep -n $'[\x80-\xff]' "$page" >/dev/null; then
  fail "raw non-ASCII bytes on lines $(LC_ALL=C grep -n $'[\x80-\xff]' "$page" | cut -d: -f1 | tr '\n' ' ')"
fi

# Option letters of the usage text: "    Option: A ...", "            B ...",
# "       C[CDEILPST] ...". /H is not listed there but is an option all the same.
usage=$("$program" /h)
usage_letters=$(printf '%s\n' "$usage" |
  sed -nE 's/^ +([A-Za-z]+: +)?([A-Z])(\[[A-Z/]+\])? +[^ ].*/\2/p' | sort -u)
if [ -z "$usage_letters" ]; then
  fail "no option letters found in the output of '$program /h'"
fi
usage_letters=$(printf '%s\nH\n' "$usage_letters" | sort -u)

# Option letters documented: the tag line after each .TP of the options section
# that starts with a slash and a letter (.B /A, .BR /C [ CDEILPST ], .BR /RO ", " /RN).
page_letters=$(awk -v heading="$heading" '
  /^\.SH / { name = substr($0, 5); gsub(/"/, "", name); in_section = (name == heading); tag_next = 0; next }
  in_section && tag_next {
    tag = $0
    sub(/^\.[BIR]+ +/, "", tag)
    gsub(/\\f[BIRP]|"/, "", tag)
    if (tag ~ /^\/[A-Za-z]/) print toupper(substr(tag, 2, 1))
  }
  { tag_next = in_section && /^\.TP/ }
' "$page" | sort -u)

for letter in $usage_letters; do
  grep -qx "$letter" <<<"$page_letters" || fail "option /$letter is missing from section $heading"
done
for letter in $page_letters; do
  grep -qx "$letter" <<<"$usage_letters" || fail "section $heading documents /$letter, which '$program /h' does not list"
done

if [ "$failed" -eq 0 ]; then
  echo "$page: lint clean; section $heading documents /$(echo $usage_letters | sed 's/ / \//g')"
fi
exit "$failed"
