// The banner and the fatal-message routine: where messages go, and the end of the run.
#include "report/fatal.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "messages/catalog.h"
#include "platform/archive_reader.h"
#include "platform/dos_services.h"

namespace {

// Messages go to standard error when standard output is for records alone (--json).
bool messages_to_error_output = false;

void write_message(std::string_view text) {
  if (messages_to_error_output) {
    write_error_output(text);
  } else {
    write_output(text);
  }
}

// `format`, whose one conversion is "%s", with the build's version in it.
std::string with_version(const char* format) {
  const int length = std::snprintf(nullptr, 0, format, EXID_VERSION);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, EXID_VERSION);
  return text;
}

}  // namespace

void send_messages_to_error_output() { messages_to_error_output = true; }

void print_banner() { write_output(with_version(catalog().banner)); }

void print_usage() {
  const message_catalog& texts = catalog();
  write_message(with_version(texts.usage_title));
  for (const char* line : texts.usage_lines) write_message(line);
}

void print_help() {
  print_usage();
  write_message(catalog().long_options);
}

void print_version() { write_output(with_version(catalog().version_line)); }

void show_message(int number) {
  const message_catalog& texts = catalog();
  if (number == MSG_USAGE) {
    print_usage();
  } else if (number > MSG_USAGE && number <= MESSAGE_COUNT) {
    write_message(texts.fatal[number]);
  }
}

void show_message_and_exit(int number) {
  show_message(number);
  exit_process(1);
}

void show_no_memory_and_exit() {
  if (!on_main_thread()) throw std::bad_alloc();
  write_message(catalog().no_memory);
  exit_process_at_once(1);
}

void on_allocation_failure() {
  // Past the bound on the archives' memory: they are passed over, and the allocation is made.
  if (lift_archive_memory_bound()) return;
  show_no_memory_and_exit();
}
