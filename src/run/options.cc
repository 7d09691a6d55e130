// Parsing of the slash options, the long options and the target arguments.
#include "run/options.h"

#include <initializer_list>

#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "run/fatal.h"
#include "run/run_state.h"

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

[[noreturn]] void show_help(std::string_view) {
  const message_catalog& texts = catalog();
  write_output(texts.usage_title);
  for (const char* line : texts.usage_lines) write_output(line);
  exit_process(0);
}

[[noreturn]] void show_version(std::string_view) {
  print_output(catalog().version_line, EXID_VERSION);
  exit_process(0);
}

// The long options of the program, one entry each.
constexpr long_option LONG_OPTIONS[] = {
    {"help", false, show_help},
    {"version", false, show_version},
};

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

bool is_host_path_target(std::string_view argument) {
  if (argument.size() < 4) return false;
  if (argument.find('/', 1) != std::string_view::npos) return true;
  find_record record;
  return find_first(std::string(argument), FILE_SEARCH_MASK | DIRECTORY_SEARCH_MASK, record);
}

std::size_t parse_long_option(std::span<const long_option> table,
                              std::span<const char* const> args, std::size_t index) {
  const std::string_view argument = std::string_view(args[index]).substr(2);
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  for (const long_option& option : table) {
    if (option.name != name) continue;
    if (!option.takes_value) {
      if (equals != std::string_view::npos) break;
      option.apply({});
      return index;
    }
    if (equals != std::string_view::npos) {
      option.apply(argument.substr(equals + 1));
      return index;
    }
    if (index + 1 >= args.size()) break;
    option.apply(args[index + 1]);
    return index + 1;
  }
  show_message_and_exit(MSG_UNKNOWN_OPTION);
}

std::vector<std::string> parse_arguments(int argc, const char* const* argv) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  std::vector<std::string> targets;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view argument = args[i];
    if (options_ended) {
      targets.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument.starts_with("--")) {
      i = parse_long_option(LONG_OPTIONS, args, i);
    } else if (argument.starts_with('/') && !is_host_path_target(argument)) {
      parse_option(argument);
    } else {
      targets.emplace_back(argument);
    }
  }
  if (targets.empty()) targets.emplace_back();
  bool any_selected = false;
  for (const category_entry& entry : g_run.category_table) any_selected |= entry.selected;
  if (!any_selected) {
    for (category_entry& entry : g_run.category_table) entry.selected = true;
  }
  return targets;
}
