#!/usr/bin/env bash
# Fails when one of the PROGRAMs has a NEEDED entry for a library whose name starts with NAME.
# Usage: check_not_linked.sh NAME PROGRAM...
set -uo pipefail
name=$1; shift
failed=0
for program in "$@"; do
  if ! dynamic=$(readelf -d "$program" 2>&1); then
    echo "FAIL: readelf -d $program: $dynamic" >&2; failed=1; continue
  fi
  # Every program here needs the C library; without that entry readelf showed nothing usable.
  if ! grep -q 'NEEDED.*\[libc\.so' <<<"$dynamic"; then
    echo "FAIL: readelf -d $program lists no NEEDED entry for libc:" >&2
    echo "$dynamic" >&2; failed=1; continue
  fi
  if grep "NEEDED.*\[$name" <<<"$dynamic" >&2; then
    echo "FAIL: $program is linked against $name" >&2; failed=1
  fi
done
exit "$failed"
