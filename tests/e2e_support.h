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

// The programs' version, as the banner and --version show it.
extern const std::string VERSION;
// The banner line of each build, as a run that is not in batch mode starts.
extern const std::string ENGLISH_BANNER;
extern const std::string DUTCH_BANNER;

// The texts of one build that the tests expect, as the C locale shows them.
struct build_texts {
  const std::string& program;
  std::string banner, usage, help, version;  // help: the usage text and the long options
  std::string heading_current;               // the current directory's heading, line ends included
  std::string is_a;                          // before a category text
  std::string normal_com, pklite_com;        // category texts: a plain COM, PKLITE 1.00
  std::string unknown_option, bad_r, bad_c, bad_extension, no_files, no_memory;
  std::string total, files_and, normal, other;  // words of the totals
  std::string totals_files, totals_groups;      // with "%" for the counts, as in the catalogs
  // Warnings: the program's name, and why a target is passed over.
  std::string name, missing, refused, not_examined;
};
const build_texts& english_texts();
const build_texts& dutch_texts();

// The text of tests/expected/`name`, with the programs' version in place of "@VERSION@".
std::string read_expected(const std::string& name);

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

// Reads the output of a --csv run with Python's csv module and compares it with the records of
// a --json run of the same arguments: "" when the header names the schema's fields and each row
// holds its record's values, else the comparer's report.
std::string csv_faults(const std::string& csv, const std::string& json);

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
  std::string slave_name;
  termios original{};  // the terminal's mode before the program started
};

// Opens a new pseudo-terminal into `run`: its two ends and its mode; false when it cannot.
bool open_terminal(terminal_run& run);
// Starts `argv` (the program's path first) in `cwd` with run's terminal as its controlling
// terminal and its standard input, output and error (`stdout_fd` as standard output when given),
// with SIGINT at its default as a shell starts a foreground job, and without core files.
void launch_on_terminal(terminal_run& run, const std::vector<std::string>& argv,
                        const std::string& cwd, int stdout_fd = -1);
// open_terminal and launch_on_terminal of `program` with `args`; pid -1 when the terminal
// cannot be made.
terminal_run start_on_terminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd);
