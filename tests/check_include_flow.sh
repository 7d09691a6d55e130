#!/usr/bin/env bash
# Lists the includes between the folders of src/ and fails on any that runs against the flow
#   run -> exid -> search -> report -> classify -> messages -> platform -> dos
# A folder includes its own headers and those of the folders below it; run/run_state.h, the
# one record of the run, may be included from anywhere. A folder not in the flow fails too.
# Usage: check_include_flow.sh [source folder, default: the src/ beside this script]
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
src=${src%/}

rank() {
  case $1 in
    run) echo 7 ;; exid) echo 6 ;; search) echo 5 ;; report) echo 4 ;; classify) echo 3 ;;
    messages) echo 2 ;; platform) echo 1 ;; dos) echo 0 ;; *) echo -1 ;;
  esac
}

status=0
declare -A pairs=()
while IFS= read -r line; do
  file=${line%%:*}
  header=${line#*\"}
  header=${header%\"}
  from=${file#"$src"/}
  from=${from%%/*}
  to=${header%%/*}
  [[ $header == */* && $(rank "$to") -ge 0 ]] || continue  # test helpers, system headers
  if [[ $(rank "$from") -lt 0 ]]; then
    echo "folder not in the flow: $file" >&2
    status=1
    continue
  fi
  [[ $from == "$to" ]] && continue
  pairs["$from -> $to"]=$(( ${pairs["$from -> $to"]:-0} + 1 ))
  if [[ $header != run/run_state.h && $(rank "$to") -ge $(rank "$from") ]]; then
    echo "include against the flow: $file includes $header" >&2
    status=1
  fi
done < <(grep -rHo --include='*.h' --include='*.cc' '^#include "[^"]*"' "$src" | sort)

for pair in "${!pairs[@]}"; do echo "$pair: ${pairs[$pair]}"; done | sort
exit $status
