// The DOS and console services the program calls; one implementation per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_listing.h"
#include "dos/failure.h"

// Lets the compiler check the arguments of a printf-style function where it can.
#if defined(__GNUC__) || defined(__clang__)
#define EXID_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define EXID_PRINTF_FORMAT(format_index, first_argument)
#endif

// --- Failures ---------------------------------------------------------------

// --- Find first / find next -------------------------------------------------

struct find_search;  // the open search, private to the implementation
struct find_search_deleter {
  void operator()(find_search* search) const;
};

// One open search: the current entry and the state find_next continues from.
// The record owns its search and frees it when the search ends or the record goes away.
struct find_record {
  std::uint8_t attribute = 0;
  std::string name;  // as stored on the host, in its own letter case
  std::unique_ptr<find_search, find_search_deleter> search;
};

// Fills `record` with the first entry matching `path` (wildcards in the last
// component only) and `mask`; false when nothing matches or the path is invalid.
bool find_first(const std::string& path, std::uint8_t mask, find_record& record);
// Moves `record` to the next matching entry; false after the last one.
bool find_next(find_record& record);
// The attribute of the first entry find_first would give for `path` and `mask`; nothing when
// none matches or the path is invalid. Keeps no search.
std::optional<std::uint8_t> first_match_attribute(const std::string& path, std::uint8_t mask);

// --- Files ------------------------------------------------------------------

// An open file, read-only; `size` is its length when it was opened.
struct dos_file {
  int handle = -1;
  std::uint64_t size = 0;
};

// Reads up to `size` bytes from the current position; the count read, or -1 on failure.
long read_file(dos_file& file, std::uint8_t* out, std::size_t size);
// Reads up to `size` bytes from `offset` from the start; the count read, or -1 on failure.
long read_file_at(dos_file& file, std::uint64_t offset, std::uint8_t* out, std::size_t size);
void close_file(dos_file& file);

// --- Console ----------------------------------------------------------------

// Sets up standard output and, when standard input and output are both terminals, the keyboard.
// With `whole_lines_only` standard output carries lines for a program to read: the
// keyboard is never used, and SIGINT, SIGTERM or SIGHUP during a write end the run
// only once the line being written is out whole (a second one ends it at once).
void start_console(bool whole_lines_only = false);
// True when a key is waiting; never true without a keyboard or in the background.
bool key_waiting();
// Sleeps until key_waiting() would be true; returns at once when there is no keyboard.
// A pause calls it instead of asking key_waiting() in a busy loop.
void wait_for_key();
// Waits for a key without echo: its code, 27 for Escape, 0 then a second code
// for a key that sends an escape sequence. Without a keyboard: 0 at once.
int read_key();
// Moves the cursor to column 1 of its row (only when output is a terminal).
void cursor_to_column_1();
// Blanks the row from the cursor to its end (only when output is a terminal).
void clear_to_end_of_line();

// --- Standard output and process exit ---------------------------------------

// Writes bytes to standard output: each whole line in one write on a terminal, buffered otherwise.
void write_output(std::string_view text);
// Writes a printf-style format to standard output.
void print_output(const char* format, ...) EXID_PRINTF_FORMAT(1, 2);
void flush_output();
// Takes the character type from the environment's locale (LC_ALL, LC_CTYPE, LANG); true when
// its character set is UTF-8, so that texts are to go out as UTF-8.
bool locale_uses_utf8();
// Writes bytes to standard error at once, after erasing the status line.
void write_error_output(std::string_view text);
// True when standard output, or standard error, is a terminal.
bool output_is_a_terminal();
bool error_output_is_a_terminal();

// --- Status line on standard error ------------------------------------------

// The columns of standard error's terminal; 0 when it is none or does not tell.
std::size_t error_output_columns();
// Shows `text` (one row, no line end, no control characters) as the status line on standard
// error, over the one shown before.
void show_status_line(std::string_view text);
// Blanks the status line and puts the cursor at its start; nothing when none is shown. Every
// write to standard error, a child program's start and the process exit erase it first.
void erase_status_line();
// Milliseconds from some fixed moment, never going back.
std::uint64_t monotonic_milliseconds();
// Sets the start of the line on standard error that tells of a failed write on standard
// output ("exid: write error: "); the system's reason follows it.
void name_output_failures(std::string_view prefix);
// Flushes output, restores the terminal and ends the process with `code`.
[[noreturn]] void exit_process(int code);
// Flushes output, restores the terminal and ends the process with `code` at once, running
// nothing of the program's own exit: other threads may hold what that would free.
[[noreturn]] void exit_process_at_once(int code);
// True on the thread that started the run; false on a helper thread.
bool on_main_thread();

// --- Program search and execution -------------------------------------------

// True when an executable file of this name (as given or in lower case, or its host
// equivalent) is in a PATH directory; the current directory counts only as an empty
// PATH element.
bool find_on_path(const std::string& name);
// Runs `program` (no directory, no extension) with `args` and waits; the exit
// status, or -1 when it could not start. args[0] is a placeholder for the
// program's name; the last element is the host path of a file, as host_path_of gives it.
int run_and_wait(const std::string& program, const std::vector<std::string>& args);

// What a child program wrote to its standard output, as far as it was kept.
struct child_output {
  std::string text;
  bool truncated = false;  // it wrote more than the limit: the rest was not read
};
// As run_and_wait, but the child's standard output goes through a pipe into `out`: the
// first `limit` bytes are kept, and a child that writes more finds its output closed.
// Its standard error stays the program's own.
int run_and_capture(const std::string& program, const std::vector<std::string>& args,
                    std::size_t limit, child_output& out);

// --- Test hook --------------------------------------------------------------

// Forgets what the searches keep from one call to the next (the directory listed last and the
// letter case its path was found in); for tests that change the current directory.
void forget_kept_directories();
