// Parsing of the slash options, the long options and the target arguments.
#include "run/options.h"

#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "report/fatal.h"
#include "platform/archive_reader.h"
#include "platform/dos_services.h"
#include "platform/host_directory.h"

namespace {

// The options as parsed so far; parse_arguments hands them over once they are all read.
options parsed;

void select_group(category_group group) {
  for (const category_facts& row : CATEGORY_FACTS) {
    if (row.group == group) parsed.selected[row.id] = true;
  }
}

// /C and its sub-letter; '\0' when the option has none.
void select_compressors(char sub_letter) {
  bool any = false;
  for (const category_facts& row : CATEGORY_FACTS) {
    if (row.c_letter == '\0' || (sub_letter != '\0' && row.c_letter != sub_letter)) continue;
    parsed.selected[row.id] = true;
    any = true;
  }
  if (!any) show_message_and_exit(MSG_BAD_C_LETTER);
}

[[noreturn]] void show_help(std::string_view) {
  print_help();
  exit_process(0);
}

[[noreturn]] void show_version(std::string_view) {
  print_version();
  exit_process(0);
}

void use_json_output(std::string_view) { parsed.record_output = RECORDS_JSON; }

void use_csv_output(std::string_view) { parsed.record_output = RECORDS_CSV; }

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
  parsed.look_in_archives = true;
}

void use_all_names(std::string_view) { parsed.all_names = true; }

void set_jobs(std::string_view value) { parsed.jobs = parse_jobs_value(value); }

// True when a file or directory matches `argument` as a target would name it, in any letter case.
bool names_existing_entry(std::string_view argument) {
  find_record record;
  return find_first(std::string(argument), FILE_SEARCH_MASK | DIRECTORY_SEARCH_MASK, record);
}

// True when a file or directory of the name `argument` starts with (all of it, or what comes
// before its first "\\" or "/") exists, in any letter case; a "*" or "?" in it stands for
// itself, so that -? is an option beside a directory named -D.
bool names_entry_literally(std::string_view argument) {
  const std::string_view name = argument.substr(0, argument.find_first_of("/\\"));
  find_record record;
  bool found = find_first(std::string(name), FILE_SEARCH_MASK | DIRECTORY_SEARCH_MASK, record);
  while (found && !equal_ignoring_case(record.name, name)) found = find_next(record);
  return found;
}

// An argument that starts with "-" and names no entry: -h and -? show the help as --help does,
// any other is an unknown option.
[[noreturn]] void parse_dash_option(std::string_view option) {
  if (option == "-h" || option == "-?") show_help({});
  show_message_and_exit(MSG_UNKNOWN_OPTION);
}

void be_quiet(std::string_view) { parsed.quiet = true; }

void show_progress(std::string_view) { parsed.progress = true; }

// The long options of the program, one entry each.
constexpr long_option LONG_OPTIONS[] = {
    {"help", false, show_help},
    {"version", false, show_version},
    {"json", false, use_json_output},
    {"csv", false, use_csv_output},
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
    case 'A': parsed.check_sfx = true; break;
    case 'B': parsed.batch_mode = true; parsed.check_sfx = true; break;
    case 'C': select_compressors(sub_letter); break;
    case 'D': parsed.recurse = true; break;
    case 'H': show_message_and_exit(MSG_USAGE);
    case 'N': select_group(GROUP_PLAIN); break;
    case 'O':
      parsed.check_sfx = true;
      select_group(GROUP_SELF_EXTRACTOR);
      break;
    case 'P': select_group(GROUP_PROTECTOR); break;
    case 'R':
      if (sub_letter == 'O') {
        parsed.overlay_filter = OVERLAY_FILTER_WITH;
      } else if (sub_letter == 'N') {
        parsed.overlay_filter = OVERLAY_FILTER_WITHOUT;
      } else {
        show_message_and_exit(MSG_BAD_R_OPTION);
      }
      break;
    case 'T': parsed.count_all = true; break;
    case 'V': parsed.view_contents = true; parsed.check_sfx = true; break;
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
    if (c < '0' || c > '9' || jobs > EXAMINING_THREADS_MAX) show_message_and_exit(MSG_UNKNOWN_OPTION);
    jobs = jobs * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (jobs < 1 || jobs > EXAMINING_THREADS_MAX) show_message_and_exit(MSG_UNKNOWN_OPTION);
  return jobs;
}

bool is_host_path_target(std::string_view argument) {
  if (argument.size() < 4) return false;
  return argument.find('/', 1) != std::string_view::npos || names_existing_entry(argument);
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

command_line parse_arguments(int argc, const char* const* argv) {
  parsed = options{};
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  // --json and --csv send every message to standard error, those of the arguments before
  // them too.
  for (std::size_t i = 1; i < args.size() && std::string_view(args[i]) != "--"; ++i) {
    const std::string_view argument = args[i];
    if (argument == "--json") parsed.record_output = RECORDS_JSON;
    if (argument == "--csv") parsed.record_output = RECORDS_CSV;
  }
  if (parsed.record_output != RECORDS_NONE) send_messages_to_error_output();
  std::vector<std::string> targets;
  targets.reserve(args.size());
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
    } else if (argument.size() > 1 && argument.starts_with('-') && !names_entry_literally(argument)) {
      parse_dash_option(argument);
    } else {
      targets.emplace_back(argument);
    }
  }
  if (targets.empty()) targets.emplace_back();
  bool any_selected = false;
  for (const bool selected : parsed.selected) any_selected |= selected;
  if (!any_selected) parsed.selected.fill(true);
  return {parsed, std::move(targets)};
}
