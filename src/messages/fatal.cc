// The banner and the fatal-message routine.
#include "messages/fatal.h"

#include <new>
#include <string_view>

#include "messages/catalog.h"
#include "platform/archive_reader.h"
#include "platform/dos_services.h"
#include "run/run_state.h"

namespace {

// Messages go to standard error when standard output is for records alone (--json).
void write_message(std::string_view text) {
  if (g_run.json_output) {
    write_error_output(text);
  } else {
    write_output(text);
  }
}

}  // namespace

void print_banner() { write_output(catalog().banner); }

void print_usage() {
  const message_catalog& texts = catalog();
  write_message(texts.usage_title);
  for (const char* line : texts.usage_lines) write_message(line);
}

void show_message_and_exit(int number) {
  const message_catalog& texts = catalog();
  if (number == MSG_USAGE) {
    print_usage();
  } else if (number > MSG_USAGE && number <= MESSAGE_COUNT) {
    write_message(texts.fatal[number]);
  }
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
