// Warnings on standard error.
#include "report/warnings.h"

#include <string>

#include "dos/dos_text.h"
#include "messages/catalog.h"

namespace {

bool quiet = false;  // set once, before the first warning

}  // namespace

void silence_warnings() { quiet = true; }

void print_warning(std::string_view path, std::string_view text) {
  if (quiet) return;
  // Standard output first, so that a log of both streams keeps their order.
  flush_output();
  std::string line(catalog().program_name);
  line.append(": ").append(path).append(": ").append(text);
  replace_control_characters(line);
  line += '\n';
  write_error_output(line);
}

std::string_view failure_words(const failure& why) {
  const char* text = catalog().failure_texts[why.cause];
  return text != nullptr ? std::string_view(text) : std::string_view(why.system_text);
}

void warn_of_failure(std::string_view path, const failure& why) {
  if (why.cause == FAILURE_NONE) return;
  print_warning(path, failure_words(why));
}
