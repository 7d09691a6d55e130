#!/usr/bin/env bash
# Runs the bash completion of exid and exid-nl on typed command lines in a scratch directory and
# compares what it offers with what it should.
# Usage: check_completion.sh COMPLETION_FILE
set -uo pipefail
completion=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: $completion does not load" >&2; exit 1; }
for program in exid exid-nl; do
  [[ $(complete -p "$program" 2>/dev/null) == *"-F _exid"* ]] || fail "$program has no completion"
done

cd "$scratch" || exit 1
mkdir GAMES GAMES/DOOM
touch GAME.EXE GAMES/DOOM/SETUP.EXE GAMES/README.TXT -- -X.COM

# What the completion offers for the words of a command line, the last being completed, sorted
# and joined by blanks.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  _exid
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

check() {
  local expected=$1; shift
  local actual
  actual=$(offered "$@")
  [ "$actual" = "$expected" ] || fail "'$*': offered '$actual', expected '$expected'"
}

check '--all-names --archives' exid --a
check '--jobs --json' exid-nl --j
check '--csv' exid /D --c
check '-- --all-names --archives --csv --help --jobs --json --progress --quiet --version' exid --
check '-- --all-names --archives --csv --help --jobs --json --progress --quiet --version -? -h' exid -
check '-h' exid-nl -h
check '/RN /RO' exid /r
check '/C /CC /CD /CE /CI /CL /CP /CS /CT' exid /c
check '/W' exid GAME.EXE /w
check 'GAME.EXE GAMES' exid GA
check 'GAMES/DOOM GAMES/README.TXT' exid /D GAMES/
check 'GAMES/DOOM/SETUP.EXE' exid GAMES/DOOM/S
check '' exid --jobs ''
check '-X.COM' exid -- -
check "$scratch/GAMES/DOOM" exid -- /D "$scratch/GAMES/D"
check "$scratch/GAME.EXE $scratch/GAMES" exid "$scratch/GA"
check '/tmp' exid /A /tm

[ "$failed" -eq 0 ] && echo "completion of exid and exid-nl: options, long options and paths"
exit "$failed"
