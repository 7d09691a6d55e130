// Parsing of the slash options and the one target argument.
#include "run/options.h"

#include <initializer_list>

#include "run/fatal.h"
#include "run/run_state.h"
#include "messages/catalog.h"

namespace {

// ASCII letters only: no other byte changes.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void select(std::initializer_list<int> ids) {
  for (int id : ids) g_run.category_table[id].selected = true;
}

// /C and its sub-letter; '\0' when the option has none.
void select_compressors(char sub_letter) {
  switch (sub_letter) {
    case '\0':
      select({CAT_PKLITE, CAT_LZEXE, CAT_EXEPACK, CAT_DIET, CAT_TINYPROG, CAT_SHRINK, CAT_PACK,
              CAT_SCRNCH, CAT_ICE, CAT_PKLITE_COMMERCIAL, CAT_PKLITE_HACKED, CAT_DIET_HACKED});
      break;
    case 'C': select({CAT_SCRNCH}); break;
    case 'D': select({CAT_DIET, CAT_DIET_HACKED}); break;
    case 'E': select({CAT_EXEPACK, CAT_PACK}); break;
    case 'I': select({CAT_ICE}); break;
    case 'L': select({CAT_LZEXE}); break;
    case 'P': select({CAT_PKLITE, CAT_PKLITE_COMMERCIAL, CAT_PKLITE_HACKED}); break;
    case 'S': select({CAT_SHRINK}); break;
    case 'T': select({CAT_TINYPROG}); break;
    default: show_message_and_exit(MSG_BAD_C_LETTER);
  }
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
    case 'N': select({CAT_NORMAL}); break;
    case 'O':
      g_run.check_sfx = 1;
      select({CAT_ARJ_SFX, CAT_ZIP_SFX, CAT_LHARC_SFX, CAT_PAK_SFX, CAT_ARC_SFX, CAT_DWC_SFX,
              CAT_ZOO_SFX, CAT_LARC_SFX, CAT_HYPER_SFX, CAT_LHA_SFX, CAT_SCRNCH_SFX});
      break;
    case 'P': select({CAT_PASSWORD}); break;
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
    case 'W': select({CAT_NEW_EXE}); break;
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
  // --json sends every message to standard error, those of the arguments before it too.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--json") g_run.json_output = 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--json") {
      continue;
    } else if (argv[i][0] == '/') {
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
