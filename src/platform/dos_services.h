// The DOS and console services the program calls; one implementation per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --- Find first / find next -------------------------------------------------

// DOS attribute bits of a directory entry.
inline constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;

// Search masks: an entry is returned when each of its hidden, system and
// directory bits is also set in the mask.
inline constexpr std::uint8_t FILE_SEARCH_MASK = 0x27;
inline constexpr std::uint8_t DIRECTORY_SEARCH_MASK = 0x10;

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

// --- Files ------------------------------------------------------------------

// An open file, read-only; `size` is its length when it was opened.
struct dos_file {
  int handle = -1;
  std::uint64_t size = 0;
};

// Opens a regular file read-only by its DOS-style path; nothing for anything else.
std::optional<dos_file> open_file(const std::string& path);
// Reads up to `size` bytes from the current position; the count read, or -1 on failure.
long read_file(dos_file& file, std::uint8_t* out, std::size_t size);
// Reads up to `size` bytes from `offset` from the start; the count read, or -1 on failure.
long read_file_at(dos_file& file, std::uint64_t offset, std::uint8_t* out, std::size_t size);
// Moves the position to `offset` from the start; false on failure.
bool seek_file(dos_file& file, std::uint64_t offset);
void close_file(dos_file& file);

// The host path for a DOS-style path the program built: "\" becomes "/";
// nothing when the path carries a drive, which this host has not.
std::optional<std::string> host_path(std::string_view dos_path);

// --- Console ----------------------------------------------------------------

// Sets up standard output and, when standard input and output are both terminals, the keyboard.
void start_console();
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
void print_output(const char* format, ...) __attribute__((format(printf, 1, 2)));
void flush_output();
// Flushes output, restores the terminal and ends the process with `code`.
[[noreturn]] void exit_process(int code);

// --- Program search and execution -------------------------------------------

// True when an executable file of this name (as given or in lower case, or its host
// equivalent) is in a PATH directory; the current directory counts only as an empty
// PATH element.
bool find_on_path(const std::string& name);
// Runs `program` (no directory, no extension) with `args` and waits; the exit
// status, or -1 when it could not start. args[0] is a placeholder for the
// program's name; the last element is the DOS-style path of a file.
int run_and_wait(const std::string& program, const std::vector<std::string>& args);
