// --json end to end: records checked against the schema and against the text run of the same
// arguments, odd names, messages on standard error, captured archiver listings, broken outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

constexpr std::size_t LISTING_LIMIT = 1024 * 1024;

// The stable identifiers, by category id: what scripts select on.
const char* const IDENTIFIERS[] = {
    "misnamed",  "pklite",     "arj_sfx",    "zip_sfx", "lharc_sfx",         "pak_sfx",
    "arc_sfx",   "dwc_sfx",    "zoo_sfx",    "lzexe",   "normal",            "exepack",
    "larc_sfx",  "password",   "diet",       "hyper_sfx", "lha_sfx",         "tinyprog",
    "shrink",    "new_exe",    "pack",       "scrnch",  "scrnch_sfx",        "ice",
    "pklite_commercial",       "pklite_hacked",         "diet_hacked"};

// One record, read back with RapidJSON's parser.
struct record {
  std::string path;
  std::optional<std::string> path_hex, version, contents;
  std::string kind, category, description;
  int code = 0;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> header_size;
  std::optional<std::int64_t> size_difference;
  bool sfx_checked = false, contents_truncated = false;
};

// The records of a --json run: every line one object (else the test fails).
std::vector<record> parse_records(const std::string& out) {
  std::vector<record> records;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "output ends inside a line: " << out.substr(start, 200);
      break;
    }
    std::string line = out.substr(start, end - start);
    start = end + 1;
    rapidjson::Document d;
    d.Parse(line.c_str(), line.size());
    if (d.HasParseError() || !d.IsObject()) {
      ADD_FAILURE() << "not one JSON object: " << line;
      continue;
    }
    record r;
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!d.HasMember(key)) return std::nullopt;
      return std::string(d[key].GetString(), d[key].GetStringLength());
    };
    r.path = text("path").value_or("");
    r.path_hex = text("path_hex");
    r.kind = text("kind").value_or("");
    r.category = text("category").value_or("");
    r.code = d["code"].GetInt();
    r.version = text("version");
    r.size = d["size"].GetUint64();
    if (d.HasMember("header_size")) r.header_size = d["header_size"].GetUint64();
    if (d.HasMember("size_difference")) r.size_difference = d["size_difference"].GetInt64();
    r.sfx_checked = d["sfx_checked"].GetBool();
    r.description = text("description").value_or("");
    r.contents = text("contents");
    r.contents_truncated = d.HasMember("contents_truncated");
    records.push_back(r);
  }
  return records;
}

// One report line of a text run, with what followed it up to the next line of EXID's own.
struct text_row {
  std::string path;
  std::uint64_t size = 0;
  std::string difference;  // "-" or the magnitude
  std::string description;
  std::string listing;
};

// The report lines of a text run (banner, headings, blank lines and totals left out); any
// other line is the listing of the archiver that ran for the row before it.
std::vector<text_row> parse_text(const std::string& out) {
  static const std::regex report_line(R"(^(.{8}) (.{3})  +(\d+)(    -   | +(\d+) )(.*)$)");
  std::vector<text_row> rows;
  std::string prefix;
  std::size_t start = out.find('\n') + 1;  // after the banner
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (line.empty()) continue;
    if (line.starts_with("Directory: ")) {
      prefix = line.substr(11);
      if (prefix == "<current>" || prefix == "<huidige>") prefix.clear();
      for (char& c : prefix) c = c == '\\' ? '/' : c;
    } else if (line.starts_with("Total: ") || line.starts_with("Totaal: ")) {
      break;  // the totals end the run
    } else if (std::regex_match(line, m, report_line)) {
      auto trimmed = [](std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
      std::string extension = trimmed(m[2]);
      text_row row;
      row.path = prefix + trimmed(m[1]) + (extension.empty() ? "" : "." + extension);
      row.size = std::stoull(m[3]);
      row.difference = m[5].matched ? m[5].str() : "-";
      row.description = m[6];
      rows.push_back(row);
    } else if (!rows.empty()) {
      rows.back().listing += line + "\n";
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  return rows;
}

// A catalog text as UTF-8: the one byte above 0x7F the catalogs use is the Dutch "e" with diaeresis.
std::string catalog_utf8(std::string text) {
  for (std::size_t at; (at = text.find('\x89')) != std::string::npos;) text.replace(at, 1, "\xC3\xAB");
  return text;
}

// Checks records against the text run of the same arguments, file by file.
void expect_same_files(const std::vector<record>& records, const std::vector<text_row>& rows,
                       bool sfx_checked) {
  ASSERT_EQ(rows.size(), records.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const record& r = records[i];
    const text_row& t = rows[i];
    SCOPED_TRACE(t.path);
    EXPECT_EQ(t.path, r.path);
    EXPECT_EQ(t.size, r.size);
    EXPECT_EQ(catalog_utf8(t.description), r.description);
    EXPECT_EQ(sfx_checked, r.sfx_checked);
    EXPECT_EQ(r.path.ends_with("COM") ? "com" : "exe", r.kind);
    if (r.kind == "exe") {
      ASSERT_TRUE(r.header_size && r.size_difference);
      EXPECT_EQ(static_cast<std::int64_t>(r.size - *r.header_size), *r.size_difference);
      std::int64_t d = *r.size_difference;
      EXPECT_EQ(t.difference, d == 0 ? "-" : std::to_string(d < 0 ? -d : d));
    } else {
      EXPECT_FALSE(r.header_size || r.size_difference);
      EXPECT_EQ("-", t.difference);
    }
    // The category's identifier and the code agree, and the version is the one the line shows.
    int id = -1;
    for (int k = 0; k < static_cast<int>(std::size(IDENTIFIERS)); ++k)
      if (r.category == IDENTIFIERS[k]) id = k;
    ASSERT_GE(id, 0) << r.category;
    bool overlay = r.size_difference && *r.size_difference != 0;
    EXPECT_EQ(r.category == "normal" && overlay ? 50 : id + 1, r.code);
    bool versioned = r.category == "pklite" || r.category == "pklite_commercial";
    EXPECT_EQ(versioned, r.version.has_value());
    if (r.version) {
      EXPECT_TRUE(t.description.ends_with(" " + *r.version)) << t.description;
    }
    // What the archiver printed after the report line is the record's contents.
    EXPECT_EQ(t.listing.empty() ? std::nullopt : std::optional<std::string>(t.listing), r.contents);
  }
}

// Writes an executable shell script at `path` that runs `body` (shell built-ins only).
void write_tool(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
}

// Stand-ins for every archiver /V runs: each writes one line naming itself and its
// arguments to standard output, and one to standard error.
void write_recording_tools(const std::string& dir) {
  for (const char* name : {"ARJ", "PAK", "LHARC", "HYPER", "PKUNZIP.EXE", "LHA.EXE"})
    write_tool(dir + "/" + name,
               "printf '%s\\n' \"${0##*/} $*\"; printf 'warning from %s\\n' \"${0##*/}\" >&2");
}

run_options in_tree(const std::string& tree, const std::string& path) {
  run_options options = in_dir(tree);
  options.env["PATH"] = path;
  options.env["LC_ALL"] = "C";
  return options;
}

TEST(JsonOutput, ExampleTreeRecordsMatchTheTextRunAndTheSchema) {
  scratch_dir tools, empty;
  write_recording_tools(tools.path);
  const struct {
    const std::string& program;
    std::vector<std::string> args;
    bool sfx_checked;
    bool with_tools;
  } cases[] = {
      {EXID, {"/D"}, false, false},
      {EXID, {"/A", "/D"}, true, false},
      {EXID, {"/V", "/D"}, true, true},
      {EXID, {"/D", "/T", "/C"}, false, false},
      {EXID, {"/D", "/RO", "/A"}, true, false},
      {EXID, {"PACKERS\\", "/CP"}, false, false},
      {EXID_NL, {"/A", "/D"}, true, false},
      {EXID_NL, {"/V", "/D"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    run_options options = in_tree(EXID_EXAMPLE_TREE, (c.with_tools ? tools : empty).path);
    run_result text = run_program(c.program, c.args, options);
    std::vector<std::string> json_args = c.args;
    json_args.insert(json_args.begin() + 1, "--json");
    run_result json = run_program(c.program, json_args, options);
    EXPECT_EQ(0, json.exit_code);
    EXPECT_EQ(text.err, json.err);  // the archivers' standard error, and nothing else
    EXPECT_EQ("", schema_faults(json.out));
    std::vector<text_row> rows = parse_text(text.out);
    EXPECT_FALSE(rows.empty());
    expect_same_files(parse_records(json.out), rows, c.sfx_checked);
  }
}

TEST(JsonOutput, CodeIsTheBatchExitCodeOfEachFile) {
  run_result json = run_program(EXID, {"/A", "/D", "--json"}, in_dir(EXID_EXAMPLE_TREE));
  std::vector<record> records = parse_records(json.out);
  ASSERT_EQ(40u, records.size());
  for (const record& r : records) {
    SCOPED_TRACE(r.path);
    run_result batch = run_program(EXID, {"/B", r.path}, in_dir(EXID_EXAMPLE_TREE));
    EXPECT_EQ(batch.exit_code, r.code);
  }
}

TEST(JsonOutput, DutchDescriptionsAreUtf8InEveryLocale) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    run_options options = in_dir(EXID_EXAMPLE_TREE);
    options.env["LC_ALL"] = locale;
    run_result r = run_program(EXID_NL, {"--json", "PACKERS\\PKCOMM.EXE"}, options);
    std::vector<record> records = parse_records(r.out);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("is een PKlite (commerci\xC3\xAB" "le) file, versie 1.15", records[0].description);
    EXPECT_EQ("PACKERS/PKCOMM.EXE", records[0].path);
    EXPECT_EQ("1.15", records[0].version);
  }
}

// A plain MZ program of `size` bytes whose header announces `announced` bytes.
std::string plain_exe(std::size_t size, std::size_t announced) {
  std::string data(size, '\0');
  data[0] = 'M';
  data[1] = 'Z';
  data[2] = static_cast<char>(announced % 512 & 0xFF);
  data[3] = static_cast<char>(announced % 512 >> 8);
  data[4] = static_cast<char>((announced + 511) / 512 & 0xFF);
  data[5] = static_cast<char>((announced + 511) / 512 >> 8);
  data[8] = 2;  // header paragraphs
  return data;
}

TEST(JsonOutput, OddNamesShortFilesAndComFiles) {
  scratch_dir dir;
  const std::string exe = plain_exe(600, 600);
  const struct {
    const char* what;
    std::string name, content;
    std::string json_path;  // the path as JSON decodes it
    std::optional<std::string> path_hex;
    std::optional<std::int64_t> difference;
  } cases[] = {
      {"code page 437 name", "CAF\x82.EXE", exe, "CAF\xEF\xBF\xBD.EXE", "434146822e455845", 0},
      {"UTF-8 name", "caf\xC3\xA9.exe", exe, "caf\xC3\xA9.exe", std::nullopt, 0},
      {"quote, control byte and newline", "q\"c\x01n\nd.EXE", exe, "q\"c\x01n\nd.EXE",
       std::nullopt, 0},
      {"shorter than its header", "SHORT.EXE", plain_exe(600, 1100), "SHORT.EXE", std::nullopt,
       -500},
      {"COM file", "PLAIN.COM", std::string(300, '\x90'), "PLAIN.COM", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir / c.name, c.content);
    run_result r = run_program(EXID, {"--json"}, in_dir(dir.path));
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;  // one line
    EXPECT_EQ("", schema_faults(r.out));
    std::vector<record> records = parse_records(r.out);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.json_path, records[0].path);
    EXPECT_EQ(c.path_hex, records[0].path_hex);
    EXPECT_EQ(c.difference, records[0].size_difference);
    EXPECT_EQ(c.content.size(), records[0].size);
  }
}

// A record's path is where the file is on the host, from the directories the walk went
// through and the name found: a "\" in a directory's name is part of the name, so a directory
// "a\b" and the directories "a/b" give two paths.
TEST(JsonOutput, PathsAreTheHostsEvenWithABackslashInADirectorysName) {
  scratch_dir dir;
  write_file(dir / "a\\b/GAME.EXE", plain_exe(600, 600));
  write_file(dir / "a/b/CUT.EXE", plain_exe(700, 700));
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    SCOPED_TRACE(jobs);
    run_result r = run_program(EXID, {jobs, "/D", "--json"}, in_dir(dir.path));
    EXPECT_EQ(0, r.exit_code);
    std::vector<record> records = parse_records(r.out);
    ASSERT_EQ(2u, records.size()) << r.out;
    EXPECT_EQ("a/b/CUT.EXE", records[0].path);
    EXPECT_EQ("a\\b/GAME.EXE", records[1].path);
  }
}

TEST(JsonOutput, MessagesGoToStandardErrorWithTheTextRunsExitCodes) {
  scratch_dir empty;
  write_file(empty / "NOTES.TXT", "not a program");
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no files", {}},
      {"no files with /D", {"/D"}},
      {"refused extension", {"*.TXT"}},
      {"unknown option before --json", {"/X"}},
      {"bad /R", {"/RX"}},
      {"usage text", {"/H"}},
      {"two targets", {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_result text = run_program(EXID, c.args, in_dir(empty.path));
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    run_result json = run_program(EXID, json_args, in_dir(empty.path));
    EXPECT_EQ(1, json.exit_code);
    EXPECT_EQ(text.exit_code, json.exit_code);
    EXPECT_EQ("", json.out);
    std::string message = text.out.starts_with(ENGLISH_BANNER)
                              ? text.out.substr(ENGLISH_BANNER.size())
                              : text.out;
    EXPECT_FALSE(message.empty());
    // The warnings of the text run, then its message.
    EXPECT_EQ(text.err + message, json.err);
  }
}

TEST(JsonOutput, BatchModeIsUnchanged) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/B"}, {"/B", "/D"}, {"/B", "/D", "/CP"}, {"/B", "/W"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    run_result text = run_program(EXID, args, in_dir(EXID_EXAMPLE_TREE));
    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    run_result json = run_program(EXID, json_args, in_dir(EXID_EXAMPLE_TREE));
    EXPECT_EQ(text.exit_code, json.exit_code);
    EXPECT_EQ("", json.out);
    EXPECT_EQ("", json.err);
  }
  // The first file of the tree is CUT.EXE, a normal EXE shorter than its header.
  EXPECT_EQ(50, run_program(EXID, {"/B", "--json"}, in_dir(EXID_EXAMPLE_TREE)).exit_code);
}

TEST(JsonOutput, ArchiverListingCapturedItsErrorsPassedOn) {
  scratch_dir tree, tools;
  write_file(tree / "ARJ.EXE", dos_stub({{0x40, "aRJsfX"}}));
  write_file(tree / "LHARC.COM", com_stub("LHarc's SFX"));
  write_file(tree / "ZOO.EXE", dos_stub({{0x40, "Sez"}}));  // no archiver for ZOO
  write_recording_tools(tools.path);
  run_result r = run_program(EXID, {"/V", "--json"}, in_tree(tree.path, tools.path));
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("warning from ARJ\nwarning from LHARC\n", r.err);
  EXPECT_EQ("", schema_faults(r.out));
  std::vector<record> records = parse_records(r.out);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("ARJ l ARJ.EXE\n", records[0].contents);
  EXPECT_EQ("LHARC l LHARC.COM\n", records[1].contents);
  EXPECT_EQ(std::nullopt, records[2].contents);
  for (const record& rec : records) EXPECT_FALSE(rec.contents_truncated);
}

TEST(JsonOutput, ArchiverListingKeptUpToOneMebibyte) {
  // Lines of 1024 bytes: 1023 zeros and a line end.
  const std::string line(1023, '0');
  const struct {
    const char* what;
    std::string script;
    std::size_t kept;
    bool truncated;
  } cases[] = {
      {"less than the limit", "printf '%01023d\\n' 0", 1024, false},
      {"exactly the limit", "i=0; while [ $i -lt 1024 ]; do printf '%01023d\\n' 0; i=$((i+1)); done",
       LISTING_LIMIT, false},
      {"one byte more", "i=0; while [ $i -lt 1024 ]; do printf '%01023d\\n' 0; i=$((i+1)); done; "
                        "printf 0",
       LISTING_LIMIT, true},
      {"far more, without end", "while :; do printf '%01023d\\n' 0 || exit 3; done", LISTING_LIMIT,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir tree, tools;
    write_file(tree / "ARJ.EXE", dos_stub({{0x40, "aRJsfX"}}));
    write_tool(tools / "ARJ", c.script);
    run_options options = in_tree(tree.path, tools.path);
    options.timeout_seconds = 60;
    run_result r = run_program(EXID, {"/V", "--json"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", schema_faults(r.out));
    std::vector<record> records = parse_records(r.out);
    ASSERT_EQ(1u, records.size());
    ASSERT_TRUE(records[0].contents.has_value());
    const std::string& contents = *records[0].contents;
    EXPECT_EQ(c.truncated, records[0].contents_truncated);
    EXPECT_EQ(c.kept, contents.size());
    std::string expected;
    while (expected.size() < contents.size()) expected += line + "\n";
    expected.resize(contents.size());
    EXPECT_TRUE(contents == expected) << "the listing's bytes differ";
  }
}

// A tree whose records are far more than a pipe holds.
void make_long_tree(const std::string& tree) {
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d.EXE", i);
    write_file(tree + "/" + name, plain_exe(600, 600));
  }
}

TEST(JsonOutput, ClosedPipeAndFullDeviceAsInTheTextRun) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  make_long_tree(tree);
  run_result piped = run_program(
      "/bin/bash", {"-c", "\"$0\" /D --json | head -1; echo \"exid ${PIPESTATUS[0]}\" >&2", EXID},
      in_dir(tree));
  EXPECT_TRUE(piped.err == "exid 141\n" || piped.err == "exid 0\n") << piped.err;
  std::vector<record> first = parse_records(piped.out);
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ("P0000.EXE", first[0].path);
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this host has no /dev/full";
  run_result full =
      run_program("/bin/sh", {"-c", "exec \"$0\" /D --json > /dev/full", EXID}, in_dir(tree));
  EXPECT_EQ(1, full.exit_code);
  EXPECT_EQ("exid: write error: No space left on device\n", full.err);
}

// Reads from `fd` into `out` until `done` holds or `seconds` have passed.
template <typename F>
bool read_until(int fd, std::string& out, F done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) return done();
  }
  return true;
}

// The run is interrupted while it waits to write into a full pipe: the output ends with a
// whole record.
TEST(JsonOutput, InterruptedRunEndsAfterAWholeRecord) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  make_long_tree(tree);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int out_pipe[2];
    ASSERT_EQ(0, ::pipe(out_pipe));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(out_pipe[1], 1);
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      if (::chdir(tree.c_str()) != 0) ::_exit(126);
      ::execl(EXID.c_str(), EXID.c_str(), "/D", "--json", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    std::string out;
    // Read a part (a different amount each round), then let the run fill the pipe and wait.
    const std::size_t part = 5000 + static_cast<std::size_t>(round) * 7777;
    read_until(out_pipe[0], out, [&] { return out.size() >= part; }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGINT);
    read_until(out_pipe[0], out, [] { return false; }, 20);
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ('\n', out.back()) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_LT(out.size(), 3000u * 150) << "the run was not interrupted";
    EXPECT_EQ("", schema_faults(out));
  }
}

// With a terminal as standard input and output, --json and --csv never take the keyboard: its
// mode stays as it was and a key typed during the run brings no pause.
TEST(JsonOutput, KeyboardIsNeverLookedAt) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  make_long_tree(tree);
  for (const char* records : {"--json", "--csv"}) {
    SCOPED_TRACE(records);
    terminal_run run = start_on_terminal(EXID, {"/D", records}, tree);
    ASSERT_GE(run.pid, 0);
    const int master = run.master, slave = run.slave;
    const pid_t pid = run.pid;
    const termios original = run.original;
    std::string out;
    // The terminal fills up while nothing reads it: the run waits in the middle.
    read_until(master, out, [&] { return out.size() > 2000; }, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    termios during{};
    EXPECT_EQ(0, ::tcgetattr(slave, &during));
    EXPECT_EQ(original.c_lflag, during.c_lflag);
    EXPECT_EQ(1, ::write(master, "x", 1));
    int status = 0;
    bool ended = false;
    read_until(master, out, [&] {
      ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
      return ended;
    }, 20);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::string::npos, out.find("Press any key"));
    ::close(slave);
    ::close(master);
  }
}

}  // namespace
