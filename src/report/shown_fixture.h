// A shown file as the report has it, and the record the report makes of it. Test-only.
#pragma once

#include <string>

#include "exid/verdict.h"
#include "report/file_report.h"

// A verdict of a classified file, to be filled in.
inline verdict classified_verdict() {
  verdict found;
  found.result = verdict::CLASSIFIED;
  return found;
}

struct shown_fixture {
  std::string directory;  // the host path of its directory, "" or ending in "/"
  std::string name;
  const member_record* member = nullptr;
  file_kind kind = KIND_EXE;
  verdict found = classified_verdict();
  bool check_sfx = true;

  // Its record, made into `record` as the report makes it (the record may be reused).
  const exid::verdict& record(exid::verdict& record) const {
    options run;
    run.check_sfx = check_sfx;
    make_record(run, {.kind = kind, .name = name, .member = member}, found, directory, record);
    return record;
  }
  exid::verdict record() const {
    exid::verdict made;
    record(made);
    return made;
  }
};
