#!/usr/bin/env bash
# Shows that check_manual.sh fails on broken copies of a manual page, naming the fault.
# Usage: check_manual_test.sh CHECK_MANUAL PROGRAM PAGE
set -uo pipefail
check=$1 program=$2 page=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# Each case: what is broken | sed script that breaks it | text the report must hold.
cases=(
  'an option missing|/^\.B \/D$/d|option /D is missing'
  '/H missing|/^\.B \/H$/d|option /H is missing'
  'an option the program lacks|s/^\.B \/W$/.B \/Q/|documents /Q'
  'an unknown macro|$a\.XX|XX'
  'a bad escape|s/^\.SH OPTIONS$/&\n\\((x/|(x'
  'a raw non-ASCII byte|1a\.\\" caf\xc3\xa9|non-ASCII'
)

if ! bash "$check" "$program" "$page" OPTIONS >"$scratch/report" 2>&1; then
  echo "FAIL: the unbroken page does not pass:"; cat "$scratch/report"; exit 1
fi

for entry in "${cases[@]}"; do
  IFS='|' read -r what script expected <<<"$entry"
  broken="$scratch/page.1"
  sed "$script" "$page" >"$broken"
  if cmp -s "$page" "$broken"; then
    echo "FAIL: $what: the sed script changed nothing"; failed=1; continue
  fi
  if bash "$check" "$program" "$broken" OPTIONS >"$scratch/report" 2>&1; then
    echo "FAIL: $what: the check passed"; failed=1
  elif ! grep -qF -- "$expected" "$scratch/report"; then
    echo "FAIL: $what: the report does not name '$expected':"; cat "$scratch/report"; failed=1
  else
    echo "ok: $what"
  fi
done
exit "$failed"
