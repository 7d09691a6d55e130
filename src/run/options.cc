// Parsing of the slash options, the long options and the target arguments.
#include "run/options.h"

#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/archive_reader.h"
#include "platform/dos_services.h"
#include "platform/read_ahead.h"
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

[[noreturn]] void show_help(std::string_view) {
  print_usage();
  exit_process(0);
}

[[noreturn]] void show_version(std::string_view) {
  print_output(catalog().version_line, EXID_VERSION);
  exit_process(0);
}

void use_json_output(std::string_view) { g_run.json_output = 1; }

void look_in_archives(std::string_view) {
  if (!archive_support()) {
    // The loader's reason first, on standard error: the library's path and what was wrong.
    std::string why = archive_support_failure();
    if (!why.empty()) {
      replace_control_characters(why);
      write_error_output(std::string(catalog().program_name) + ": " + why + "\n");
    }
    show_message_and_exit(MSG_NO_ARCHIVE_SUPPORT);
  }
  g_run.look_in_archives = 1;
}

void use_all_names(std::string_view) { g_run.all_names = 1; }

void set_jobs(std::string_view value) { g_run.jobs = parse_jobs_value(value); }

void be_quiet(std::string_view) { g_run.quiet = 1; }

void show_progress(std::string_view) { g_run.progress = 1; }

// The long options of the program, one entry each.
constexpr long_option LONG_OPTIONS[] = {
    {"help", false, show_help},
    {"version", false, show_version},
    {"json", false, use_json_output},
    {"archives", false, look_in_archives},
    {"jobs", true, set_jobs},
    {"quiet", false, be_quiet},
    {"progress", false, show_progress},
    {"all-names", false, use_all_names},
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

std::uint32_t parse_jobs_value(std::string_view value) {
  std::uint32_t jobs = 0;
  for (const char c : value) {
    if (c < '0' || c > '9' || jobs > READ_AHEAD_JOBS_MAX) show_message_and_exit(MSG_UNKNOWN_OPTION);
    jobs = jobs * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (jobs < 1 || jobs > READ_AHEAD_JOBS_MAX) show_message_and_exit(MSG_UNKNOWN_OPTION);
  return jobs;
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
  // --json sends every message to standard error, those of the arguments before it too.
  for (std::size_t i = 1; i < args.size() && std::string_view(args[i]) != "--"; ++i) {
    if (std::string_view(args[i]) == "--json") g_run.json_output = 1;
  }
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
