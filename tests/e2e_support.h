// Running the built programs on real files in scratch directories (see scratch_files.h).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_files.h"

// Paths of the two built programs and of the tests' own data folder.
extern const std::string EXID;
extern const std::string EXID_NL;
extern const std::string TEST_DATA_DIR;

// The banner line of each build, as a run that is not in batch mode starts.
extern const std::string ENGLISH_BANNER;
extern const std::string DUTCH_BANNER;

struct run_options {
  std::string cwd;                               // "" for the test's own directory
  // Added to (or replacing in) the environment; LANG, LC_ALL and LC_CTYPE are left out of it
  // unless set here, so that a program runs in the C locale.
  std::map<std::string, std::string> env;
  std::vector<std::string> unset_env;            // removed from the environment
  std::string stdin_data;                        // fed through a pipe, then closed
  bool stdin_from_dev_null = true;               // when stdin_data is empty
  int timeout_seconds = 30;
  std::string stdout_path;                       // standard output goes to this file instead
};

struct run_result {
  std::string out;          // everything written to standard output
  std::string err;          // everything written to standard error
  int exit_code = -1;       // -1 when the program did not exit normally
  int signal = 0;           // the signal that ended it, if any
  bool timed_out = false;   // killed after run_options::timeout_seconds
  long max_rss_kib = 0;     // the peak resident memory of the program
};

// Runs the schema validator on the output of a --json run: "" when every record is valid and
// in the schema's field order, else the validator's report.
std::string schema_faults(const std::string& out);

// Options that run a program in `cwd`.
run_options in_dir(const std::string& cwd);

// The words that start `program` as a user without privileges, to whom a file without read
// permission is closed: `program` itself, or where the tests run as root a copy of it in
// `scratch` run as user 65534 through setpriv. Empty when that user cannot run it and read
// `readable` here (no setpriv, or a directory on the way closed to it).
std::vector<std::string> unprivileged_command(const std::string& program,
                                              const scratch_dir& scratch,
                                              const std::string& readable);

// The words that run `program` with `args`: with EXID_E2E_JOBS set (the suite's second round),
// a run of EXID reads with that many readers ("1": the sequential path).
std::vector<std::string> exid_command(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with `args` and waits for it.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// A program running with a new pseudo-terminal as its controlling terminal and as its
// standard input, output and error. `slave` stays open here to look at the terminal's mode.
struct terminal_run {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;
  termios original{};  // the terminal's mode before the program started
};

// Starts `program` with `args` in `cwd` on a new terminal, with SIGINT at its default as a
// shell starts a foreground job; pid -1 when the terminal cannot be made.
terminal_run start_on_terminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd);
