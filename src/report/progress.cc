// The status line of a long run.
#include "report/progress.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "platform/dos_services.h"

namespace {

constexpr std::uint64_t REDRAW_INTERVAL_MS = 100;
// Where standard error does not tell its width (a file).
constexpr std::size_t DEFAULT_COLUMNS = 80;
constexpr std::string_view CUT_MARK = "...";

struct progress_state {
  bool on = false;
  bool drawn = false;  // drawn at least once
  std::uint64_t started_ms = 0;
  std::uint64_t drawn_ms = 0;
  unsigned long long files = 0;
  unsigned long long directories = 0;
  std::string directory;  // the prefix of the directory being read
  std::string text;       // the line drawn last
};

progress_state state;

// Appends the tail of `directory` that fits in `room` bytes, control characters as "?"; a cut
// one starts with CUT_MARK.
void append_fitting(std::string& line, std::string_view directory, std::size_t room) {
  if (directory.size() > room) {
    if (room <= CUT_MARK.size()) return;
    std::size_t start = directory.size() - (room - CUT_MARK.size());
    // Not inside a UTF-8 sequence.
    while (start < directory.size() && (static_cast<unsigned char>(directory[start]) & 0xC0) == 0x80) {
      ++start;
    }
    line.append(CUT_MARK);
    directory.remove_prefix(start);
  }
  const std::size_t at = line.size();
  line.append(directory);
  std::string tail = line.substr(at);
  replace_control_characters(tail);
  line.replace(at, std::string::npos, tail);
}

void draw(std::uint64_t now) {
  const std::uint64_t elapsed = now - state.started_ms;
  const unsigned long long rate = elapsed == 0 ? 0 : state.files * 1000 / elapsed;
  char fixed[160];
  const int length = std::snprintf(fixed, sizeof fixed, catalog().progress, state.files,
                                   state.directories, rate, "");
  if (length < 0) return;
  std::size_t columns = error_output_columns();
  if (columns == 0) columns = DEFAULT_COLUMNS;
  // The last column stays free: a terminal that wraps there would leave the row.
  const std::size_t width = columns - 1;
  state.text.assign(fixed, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof fixed - 1));
  if (state.text.size() > width) state.text.resize(width);
  const std::string_view shown = state.directory.empty() ? std::string_view(".") : state.directory;
  append_fitting(state.text, shown, width - state.text.size());
  show_status_line(state.text);
  state.drawn = true;
  state.drawn_ms = now;
}

void redraw_when_due() {
  const std::uint64_t now = monotonic_milliseconds();
  if (state.drawn && now - state.drawn_ms < REDRAW_INTERVAL_MS) return;
  draw(now);
}

}  // namespace

void start_progress() {
  state = progress_state{};
  state.on = true;
  state.started_ms = monotonic_milliseconds();
}

void progress_directory(std::string_view prefix) {
  if (!state.on) return;
  ++state.directories;
  state.directory.assign(prefix);
  redraw_when_due();
}

void progress_file() {
  if (!state.on) return;
  ++state.files;
  redraw_when_due();
}

void end_progress() {
  if (!state.on) return;
  state.on = false;
  erase_status_line();
}
