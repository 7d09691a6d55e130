// Parsing of the slash options and the one target argument.
#include "run/options.h"

#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "run/run_state.h"

namespace {

void select_group(category_group group) {
  for (const category_facts& row : CATEGORY_FACTS) {
    if (row.group == group) g_run.category_table[row.id].selected = true;
  }
}

// /C and its sub-letter; '\0' when the option has none.
void select_compressors(char sub_letter) {
  bool any = false;
  for (const category_facts& row : CATEGORY_FACTS) {
    if (row.c_letter == '\0' || (sub_letter != '\0' && row.c_letter != sub_letter)) continue;
    g_run.category_table[row.id].selected = true;
    any = true;
  }
  if (!any) show_message_and_exit(MSG_BAD_C_LETTER);
}

}  // namespace

void parse_option(std::string_view option) {
  char letter = upper_ascii(option.size() > 1 ? option[1] : '\0');
  char sub_letter = upper_ascii(option.size() > 2 ? option[2] : '\0');
  switch (letter) {
    case 'A': g_run.check_sfx = 1; break;
    case 'B': g_run.batch_mode = 1; g_run.check_sfx = 1; break;
    case 'C': select_compressors(sub_letter); break;
    case 'D': g_run.recurse = 1; break;
    case 'H': show_message_and_exit(MSG_USAGE);
    case 'N': select_group(GROUP_PLAIN); break;
    case 'O':
      g_run.check_sfx = 1;
      select_group(GROUP_SELF_EXTRACTOR);
      break;
    case 'P': select_group(GROUP_PROTECTOR); break;
    case 'R':
      if (sub_letter == 'O') {
        g_run.overlay_filter = OVERLAY_FILTER_WITH;
      } else if (sub_letter == 'N') {
        g_run.overlay_filter = OVERLAY_FILTER_WITHOUT;
      } else {
        show_message_and_exit(MSG_BAD_R_OPTION);
      }
      break;
    case 'T': g_run.count_all = 1; break;
    case 'V': g_run.view_contents = 1; g_run.check_sfx = 1; break;
    case 'W': select_group(GROUP_NEW_FORMAT); break;
    default: show_message_and_exit(MSG_UNKNOWN_OPTION);
  }
  // The letter is acted on first, so /HELP still shows the usage text.
  bool takes_sub_letter = letter == 'C' || letter == 'R';
  if (option.size() != 2 && !(takes_sub_letter && option.size() == 3)) {
    show_message_and_exit(MSG_UNKNOWN_OPTION);
  }
}

std::string parse_arguments(int argc, const char* const* argv) {
  const char* target = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '/') {
      parse_option(argv[i]);
    } else if (target != nullptr) {
      show_message_and_exit(MSG_TWO_TARGETS);
    } else {
      target = argv[i];
    }
  }
  bool any_selected = false;
  for (const category_entry& entry : g_run.category_table) any_selected |= entry.selected;
  if (!any_selected) {
    for (category_entry& entry : g_run.category_table) entry.selected = true;
  }
  return target != nullptr ? std::string(target) : std::string();
}
