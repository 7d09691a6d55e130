#!/usr/bin/env python3
"""The structure check passes on a small tree that keeps every rule and catches each fault.

Usage: check_structure_test.py [check_structure.py, default: the one beside this script]
"""

import os
import shutil
import subprocess
import sys
import tempfile

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                           "check_structure.py")


def sized_function(name, lines):
    """A function of `lines` lines in all, its signature and closing brace included."""
    return f"int {name}(int x) {{\n" + "  x += 1;\n" * (lines - 3) + "  return x;\n}\n"


# A tree that keeps every rule. Braces in literals and comments must not be counted, a
# function of exactly 60 lines is allowed, a test-only file may break every rule.
CLEAN = {
    "CMakeLists.txt": """\
include(src/run/files.cmake)
include(src/search/files.cmake)
include(src/report/files.cmake)
include(src/classify/files.cmake)
include(src/messages/files.cmake)
include(src/platform/files.cmake)
include(src/dos/files.cmake)
add_library(exid_core OBJECT ${EXID_SEARCH_SOURCES} ${EXID_REPORT_SOURCES}
  ${EXID_CLASSIFY_SOURCES} ${EXID_MESSAGES_SOURCES} ${EXID_PLATFORM_SOURCES}
  ${EXID_DOS_SOURCES})
add_library(exid_archives OBJECT ${EXID_NO_READER})
set_property(TARGET exid_archives PROPERTY SOURCES ${EXID_READER})
add_executable(exid src/run/main.cc)
add_executable(exid_tests ${EXID_DOS_TESTS})
""",
    "src/run/files.cmake": "",
    "src/search/files.cmake": "set(EXID_SEARCH_SOURCES src/search/walk.cc)\n",
    "src/report/files.cmake": "set(EXID_REPORT_SOURCES src/report/out.cc)\n",
    "src/classify/files.cmake": "set(EXID_CLASSIFY_SOURCES src/classify/kind.cc)\n",
    "src/messages/files.cmake": "set(EXID_MESSAGES_SOURCES src/messages/text.cc)\n",
    "src/platform/files.cmake": """\
set(EXID_PLATFORM_SOURCES)
if(UNIX)  # a comment (with a parenthesis
  list(APPEND EXID_PLATFORM_SOURCES src/platform/host_posix.cc)
endif()
set(EXID_READER src/platform/reader_full.cc)
set(EXID_NO_READER src/platform/reader_none.cc)
""",
    "src/dos/files.cmake": """\
set(EXID_DOS_SOURCES src/dos/base.cc)
set(EXID_DOS_TESTS src/dos/base_test.cc src/dos/fixture.cc)
""",
    "src/run/main.cc": '#include "search/walk.h"\n#include <string>\nint main() { return 0; }\n',
    "src/search/walk.h": "#pragma once\nint walk();\n",
    "src/search/walk.cc": '#include "search/walk.h"\n#include "report/out.h"\n'
                          '#include "scratch_files.h"\n',
    "src/report/out.h": "#pragma once\n",
    "src/report/out.cc": '#include "report/out.h"\n#include "classify/kind.h"\n',
    "src/classify/kind.h": "#pragma once\n#include \"dos/base.h\"\n",
    "src/classify/kind.cc": '#include "classify/kind.h"\n#include "messages/text.h"\n'
                            '#include "platform/host.h"\n',
    "src/messages/text.h": "#pragma once\n",
    "src/messages/text.cc": '#include "messages/text.h"\n#include "dos/base.h"\n',
    "src/platform/host.h": "#pragma once\n",
    "src/platform/host_posix.cc": '#include "platform/host.h"\n#include "dos/base.h"\n',
    "src/platform/reader.h": "#pragma once\n#include \"dos/base.h\"\n",
    "src/platform/reader_full.cc": '#include "platform/reader.h"\n',
    "src/platform/reader_none.cc": '#include "platform/reader.h"\n',
    "src/dos/base.h": """\
#pragma once
#include <cstdint>
#include <string_view>
namespace dos {
inline constexpr int LIMIT = 3;
constexpr const char* NAME = "x";
const char* const OTHER = "y";
extern const int TABLE[];
inline const std::string_view TEXT = "{";
struct record { int count = 0; static constexpr int MAX = 4; static const int MIN; };
enum class colour : std::uint8_t { red, green };
int count(int x);
auto later(int x) -> int;
template <typename T> T twice(T x) { return x + x; }
inline int& counter_of(record& r) { return r.count; }
using handle = int;
extern "C" {
int c_function(void);
}
}  // namespace dos
""",
    "src/dos/base.cc": """\
#include "dos/base.h"
// { a brace in a comment
static int calls = 0;
namespace {
int hidden_state = 0;
}
""" + sized_function("tricky", 10).replace(
        "  x += 1;\n", "  x += 1'000 + '{';\n  /* } */ x += sizeof(\"{\\\"}\");\n", 1).replace(
        "  x += 1;\n", '  auto s = R"z(}"{)z";\n', 1) + sized_function("longest_allowed", 60),
    "src/dos/base_test.cc": '#include "dos/fixture.h"\n#include "run/options.h"\n'
                            + sized_function("long_test", 80),
    "src/dos/fixture.h": "#pragma once\ninline int fixture_calls = 0;\n",
    "src/dos/fixture.cc": '#include "dos/fixture.h"\n' + sized_function("long_helper", 70),
}
CLEAN["src/dos/base.cc"] += "".join(sized_function(f"filler{k}", 20) for k in range(3))


def appended(path, text):
    """The change that adds `text` at the end of the clean tree's file `path`."""
    return {path: CLEAN[path] + text}


def listed(files_cmake, line):
    """The change that adds `line` to the clean tree's `files_cmake`."""
    return {files_cmake: CLEAN[files_cmake] + line + "\n"}


# Each fault, with the line the check must print for it.
FAULTS = [
    ("classify including report",
     {**appended("src/classify/kind.cc", '#include "report/extra.h"\n'),
      "src/report/extra.h": "#pragma once\n"},
     "src/classify/kind.cc:4: include against the flow: classify includes report/extra.h"),
    ("messages including platform",
     appended("src/messages/text.cc", '#include "platform/host.h"\n'),
     "src/messages/text.cc:3: include against the flow"),
    ("platform including messages in a header",
     appended("src/platform/reader.h", '#include "messages/text.h"\n'),
     "src/platform/reader.h:3: include against the flow"),
    ("the base including anything of ours",
     {**appended("src/dos/base.h", '#include "platform/lone.h"\n'),
      "src/platform/lone.h": "#pragma once\n"},
     "src/dos/base.h:21: include against the flow"),
    ("a run header included from below, even the record of the run",
     {**appended("src/search/walk.cc", '#include "run/run_state.h"\n'),
      "src/run/run_state.h": "#pragma once\n"},
     "src/search/walk.cc:4: include against the flow: search includes run/run_state.h"),
    ("the library's verdict header including anything of ours, even its own folder",
     {"src/report/out.h": CLEAN["src/report/out.h"] + '#include "exid/verdict.h"\n',
      "src/exid/verdict.h": '#pragma once\n#include "exid/exid.h"\n',
      "src/exid/exid.h": "#pragma once\n"},
     "src/exid/verdict.h:2: include against the flow: exid includes exid/exid.h"),
    ("another header of the library's folder included from below",
     {"src/report/out.h": CLEAN["src/report/out.h"] + '#include "exid/exid.h"\n',
      "src/exid/exid.h": "#pragma once\n"},
     "src/report/out.h:2: include against the flow: report includes exid/exid.h"),
    ("a production folder outside the flow",
     {**listed("src/dos/files.cmake", "list(APPEND EXID_DOS_SOURCES src/extra/x.cc)"),
      "src/extra/x.cc": '#include "dos/base.h"\n'},
     "src/extra/x.cc:1: folder not in the flow: extra"),
    ("a test beside the code including against the flow",
     {"src/classify/kind_test.cc": '#include "classify/kind.h"\n#include "report/out.h"\n'},
     "src/classify/kind_test.cc:2: include against the flow: classify includes report/out.h"),
    ("a header of no file of its own that two files include, in a circle",
     {**appended("src/dos/base.cc", '#include "dos/passes.h"\n'),
      **listed("src/dos/files.cmake", "list(APPEND EXID_DOS_SOURCES src/dos/other.cc)"),
      "src/dos/other.cc": '#include "dos/passes.h"\n',
      "src/dos/passes.h": '#pragma once\n#include "dos/base.h"\n'},
     "include circle: base.cc includes dos/passes.h, passes.h includes dos/base.h"),
    ("two headers including each other",
     {**appended("src/dos/base.cc", '#include "dos/a.h"\n'),
      "src/dos/a.h": '#pragma once\n#include "dos/b.h"\n',
      "src/dos/b.h": '#pragma once\n#include "dos/a.h"\n'},
     "src/dos/a.h:2: include circle: a.h includes dos/b.h, b.h includes dos/a.h"),
    ("two units including each other's header from their implementations",
     {**appended("src/dos/base.cc", '#include "dos/more.h"\n'),
      **listed("src/dos/files.cmake", "list(APPEND EXID_DOS_SOURCES src/dos/more.cc)"),
      "src/dos/more.h": "#pragma once\n",
      "src/dos/more.cc": '#include "dos/more.h"\n#include "dos/base.h"\n'},
     f"src/dos/base.cc:{CLEAN['src/dos/base.cc'].count(chr(10)) + 1}: include circle: base.cc includes dos/more.h, "
     "more.cc includes dos/base.h"),
    ("a unit implemented in a host file, in a circle",
     {**appended("src/platform/host_posix.cc", '#include "platform/reader.h"\n'),
      "src/platform/reader.h": CLEAN["src/platform/reader.h"] + '#include "platform/host.h"\n'},
     "src/platform/host_posix.cc:3: include circle: host_posix.cc includes platform/reader.h, "
     "reader.h includes platform/host.h"),
    ("the platform over 35 % of the production lines",
     appended("src/platform/host_posix.cc", "int x;\n\n" * 88),
     "src/platform: 95 of the 271 production lines, 35.1 %, over 35 %"),
    ("a function of 61 lines",
     appended("src/messages/text.cc", sized_function("too_long", 61)),
     "src/messages/text.cc:3: function too_long is 61 lines, over 60"),
    ("a function of 61 lines after braces in comments and literals",
     {"src/dos/base.cc": CLEAN["src/dos/base.cc"].replace(
         sized_function("longest_allowed", 60), sized_function("longest_allowed", 61))},
     "src/dos/base.cc:18: function longest_allowed is 61 lines, over 60"),
    ("a brace never closed",
     appended("src/messages/text.cc", "int broken() {\n  if (x) {\n  return 1;\n}\n"),
     "src/messages/text.cc:3: the brace opened here is never closed"),
    ("a function whose lambda takes it over",
     appended("src/classify/kind.cc", "template <typename T>\nvoid outer() {\n"
              "  auto inner = [](int x) {\n" + "    x += 1;\n" * 56 + "  };\n}\n"),
     "src/classify/kind.cc:4: function outer is 61 lines, over 60"),
    ("a member function too long, in a header",
     appended("src/report/out.h", "struct s {\n  int get() const {\n" + "    f();\n" * 59
              + "  }\n};\n"),
     "src/report/out.h:3: function get is 61 lines, over 60"),
    ("a long function in a file built only where the archive reader is",
     appended("src/platform/reader_full.cc", sized_function("open_full", 61)),
     "src/platform/reader_full.cc:2: function open_full is 61 lines, over 60"),
    ("a long function in a host file listed under if(UNIX)",
     appended("src/platform/host_posix.cc", sized_function("spawn", 62)),
     "src/platform/host_posix.cc:3: function spawn is 62 lines, over 60"),
]
# Changes that keep every rule.
PASSING = [
    ("the platform just under 35 % of the production lines",
     appended("src/platform/host_posix.cc", "int x;\n\n" * 87)),
    ("a second header of one file, which includes the file's own header",
     {**appended("src/dos/base.cc", '#include "dos/passes.h"\n'),
      "src/dos/passes.h": '#pragma once\n#include "dos/base.h"\n'}),
    ("the library's verdict header, of standard includes alone, included from below",
     {"src/report/out.h": CLEAN["src/report/out.h"] + '#include "exid/verdict.h"\n',
      "src/dos/base.h": CLEAN["src/dos/base.h"] + '#include "exid/verdict.h"\n',
      "src/exid/verdict.h": "#pragma once\n#include <string>\n"}),
    ("a function of 60 lines with its lambda",
     appended("src/classify/kind.cc", "void outer() {\n  auto inner = [](int x) {\n"
              + "    x += 1;\n" * 56 + "  };\n}\n")),
]
SHARED_STATE = [
    ("extern int g_counter;", "declares `g_counter` at namespace scope"),
    ("inline int next_id = 0;", "defines `next_id` at namespace scope"),
    ("int plain_global;", "defines `plain_global`"),
    ("static int per_file_copy = 1;", "defines `per_file_copy`"),
    ("const char* message = nullptr;", "defines `message`"),
    ("extern const char* names[];", "declares `names`"),
    ("inline std::atomic<int> jobs{0};", "defines `jobs`"),
    ("constinit int started = 0;", "defines `started`"),
    ("void (*on_signal)(int) = nullptr;", "defines `on_signal`"),
    ("struct run { static int depth; };", "defines `depth` as a static member"),
    ("inline int& shared() { if (true) {} static int value = 0; return value; }",
     "defines `value` as a static local"),
    ("namespace inner { inline bool stop = false; }", "defines `stop` at namespace scope"),
]
for code, what in SHARED_STATE:
    FAULTS.append((f"a header with `{code}`",
                   {"src/search/walk.h": CLEAN["src/search/walk.h"] + code + "\n"},
                   f"src/search/walk.h:3: shared mutable state: the header {what}"))


def write_tree(root, tree):
    shutil.rmtree(root, ignore_errors=True)
    for path, text in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run_check(root):
    result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "repo")
        write_tree(root, CLEAN)
        status, output = run_check(root)
        if status != 0 or "0 violations" not in output:
            print(f"FAIL: the clean tree (exit {status}):\n{output}")
            failures += 1
        for what, changes in PASSING:
            write_tree(root, {**CLEAN, **changes})
            status, output = run_check(root)
            if status != 0 or "0 violations" not in output:
                print(f"FAIL: {what} (exit {status}):\n{output}")
                failures += 1
        for what, changes, expected in FAULTS:
            write_tree(root, {**CLEAN, **changes})
            status, output = run_check(root)
            violations = [l for l in output.splitlines() if l.startswith("src/")]
            if status != 1 or len(violations) != 1 or expected not in violations[0]:
                print(f"FAIL: {what} (exit {status}); expected one violation with\n"
                      f"  {expected}\ngot:\n{output}")
                failures += 1
    if failures:
        return 1
    print(f"ok: the clean tree, {len(PASSING)} changes that keep the rules and "
          f"{len(FAULTS)} faults")
    return 0


if __name__ == "__main__":
    sys.exit(main())
