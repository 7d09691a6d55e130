// The pause a key makes in a listing, and Escape.
#include "search/keyboard_pause.h"

#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "report/fatal.h"

namespace {

constexpr int KEY_ESCAPE = 27;

}  // namespace

bool pause_or_quit() {
  if (read_key() == KEY_ESCAPE) {
    show_message(MSG_ESCAPE);
    return true;
  }
  write_output(catalog().pause_prompt);
  wait_for_key();
  cursor_to_column_1();
  clear_to_end_of_line();
  const bool quit = read_key() == KEY_ESCAPE;
  if (!quit) {
    cursor_to_column_1();
    clear_to_end_of_line();
  } else {
    show_message(MSG_ESCAPE);
  }
  return quit;
}
