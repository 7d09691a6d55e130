// The banner and the fatal-message routine.
#include "run/fatal.h"

#include "messages/catalog.h"
#include "platform/dos_services.h"

void print_banner() { write_output(catalog().banner); }

void show_message_and_exit(int number) {
  const message_catalog& texts = catalog();
  if (number == MSG_USAGE) {
    write_output(texts.usage_title);
    for (const char* line : texts.usage_lines) write_output(line);
  } else if (number > MSG_USAGE && number <= MESSAGE_COUNT) {
    write_output(texts.fatal[number]);
  }
  exit_process(1);
}

void exit_out_of_memory() {
  write_output(catalog().no_memory);
  exit_process(1);
}
