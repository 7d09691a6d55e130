#!/usr/bin/env bash
# The include check passes on a tree that keeps the flow and fails on each kind of fault.
set -euo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

make_tree() {
  rm -rf "$scratch/src"
  mkdir -p "$scratch/src"/{run,search,report,classify,messages,platform,dos}
  printf '#include "search/target.h"\n#include "run/options.h"\n' > "$scratch/src/run/main.cc"
  printf '#include "run/run_state.h"\n#include "dos/dos_path.h"\n#include <string>\n' \
    > "$scratch/src/classify/a.cc"
  printf '#include "platform/dos_services.h"\n#include "scratch_files.h"\n' \
    > "$scratch/src/messages/fatal.cc"
}

expect() {
  local want=$1 what=$2
  if bash "$check" "$scratch/src" >/dev/null 2>&1; then got=0; else got=1; fi
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what (exit $got, expected $want)"
    exit 1
  fi
}

make_tree
expect 0 "a tree that keeps the flow"
printf '#include "report/file_report.h"\n' > "$scratch/src/classify/b.h"
expect 1 "classify including report"
make_tree
printf '#include "messages/catalog.h"\n' > "$scratch/src/platform/x.cc"
expect 1 "platform including messages"
make_tree
printf '#include "run/fatal.h"\n' > "$scratch/src/search/x.cc"
expect 1 "search including a run header other than run_state.h"
make_tree
printf '#include "classify/categories.h"\n' > "$scratch/src/messages/x.h"
expect 1 "messages including classify"
make_tree
mkdir -p "$scratch/src/extra"
printf '#include "dos/dos_path.h"\n' > "$scratch/src/extra/x.cc"
expect 1 "a folder outside the flow"
echo "ok"
