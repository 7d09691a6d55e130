// The command line as typed on a POSIX host, end to end in both builds: absolute paths, "--",
// several targets, the long options, and the texts in the terminal's character set.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

// The texts of one build that the cases below are written with.
struct build_texts {
  const std::string& program;
  std::string banner, current, is_a, normal_com, pklite_com, unknown_option, bad_extension,
      no_files, usage, version;
  std::string totals_files, totals_groups;  // with "%" for the counts, as in the catalogs
  // Warnings: the program's name, and why a target is passed over.
  std::string name, missing, refused, not_examined;
};

const build_texts& english() {
  static const build_texts b{EXID,
                             ENGLISH_BANNER,
                             "<current>",
                             "is a ",
                             "normal (or self-extracting) COMmand file\n",
                             "PKlite file, version 1.00\n",
                             "Error, unknown option, type exid /h to get more help\n",
                             "\nError, extension must be .COM or .EXE\n",
                             "\nNo files found!!\n",
                             read_file(TEST_DATA_DIR + "/expected/usage_en.txt"),
                             "exid 1.00\n",
                             "\nTotal: % files and % sub-dir's  (OVR 0)\n",
                             "Normal %  ",
                             "exid",
                             "No such file or directory",
                             "extension must be .COM or .EXE",
                             "not an EXE or COM file"};
  return b;
}

const build_texts& dutch() {
  static const build_texts b{EXID_NL,
                             DUTCH_BANNER,
                             "<huidige>",
                             "is een ",
                             "normale (of self-extracting) COMmand file\n",
                             "PKlite file, versie 1.00\n",
                             "Error, onbekende optie, type exid /h voor meer hulp\n",
                             "\nError, extensie moet .COM of .EXE zijn\n",
                             "\nGeen files gevonden!!\n",
                             read_file(TEST_DATA_DIR + "/expected/usage_nl.txt"),
                             "exid-nl 1.00\n",
                             "\nTotaal: % files en % sub-dir's  (OVR 0)\n",
                             "Normaal %  ",
                             "exid-nl",
                             "Bestand of map bestaat niet",
                             "extensie moet .COM of .EXE zijn",
                             "geen EXE- of COM-bestand"};
  return b;
}

// `format` with each "%" replaced by the next of `values`.
std::string fill(const std::string& format, std::vector<std::string> values) {
  std::string out;
  std::size_t next = 0;
  for (char c : format) {
    if (c == '%' && next < values.size()) {
      out += values[next++];
    } else {
      out += c;
    }
  }
  return out;
}

// The expected output of a case, with these tokens in it replaced for the build:
//   {banner} {cur} (the current directory's heading) {usage} {version} {unknown} {badext}
//   {nofiles}, {abs} (the scratch directory), {com NAME} (the report line of a 10-byte plain
//   COM file), {pk NAME} (a PKLITE COM file of 40 bytes), {total FILES SUBDIRS} (the totals
//   of that many plain COM files), {missing NAME}, {refused NAME} and {other NAME} (the warning
//   line for a target NAME that is not there, whose extension is refused, or that names no
//   EXE or COM file).
std::string expand(const std::string& text, const build_texts& b, const std::string& abs) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    const std::size_t end = text.find('}', i);
    const std::string token = text.substr(i + 1, end - i - 1);
    i = end + 1;
    const std::size_t blank = token.find(' ');
    const std::string word = token.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : token.substr(blank + 1);
    auto line = [&](const std::string& size, const std::string& text) {
      std::string columns = rest;
      columns.resize(8, ' ');
      return columns + " COM  " + std::string(6 - size.size(), ' ') + size + "    -   " + b.is_a +
             text;
    };
    if (word == "banner") out += b.banner;
    else if (word == "cur") out += "\nDirectory: " + b.current + "\n";
    else if (word == "usage") out += b.usage;
    else if (word == "version") out += b.version;
    else if (word == "unknown") out += b.unknown_option;
    else if (word == "badext") out += b.bad_extension;
    else if (word == "nofiles") out += b.no_files;
    else if (word == "abs") out += abs;
    else if (word == "missing") out += b.name + ": " + rest + ": " + b.missing + "\n";
    else if (word == "refused") out += b.name + ": " + rest + ": " + b.refused + "\n";
    else if (word == "other") out += b.name + ": " + rest + ": " + b.not_examined + "\n";
    else if (word == "com") out += line("10", b.normal_com);
    else if (word == "pk") out += line("40", b.pklite_com);
    else if (word == "total") {
      const std::string files = rest.substr(0, rest.find(' '));
      const std::string subdirs = rest.substr(rest.find(' ') + 1);
      out += fill(b.totals_files, {files, subdirs}) + fill(b.totals_groups, {files}) +
             "Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0\n"
             "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n";
    } else {
      ADD_FAILURE() << "unknown token " << token;
    }
  }
  return out;
}

// The scratch tree of every case.
void make_case_tree(const scratch_dir& dir) {
  const std::string plain = com(10).str();
  for (const char* name : {"A.COM", "B.COM", "SUB/C.COM", "SUB/DEEP/D.COM", "OTHER/E.COM"}) {
    write_file(dir / name, plain);
  }
  write_file(dir / "PK/P.COM", head_builder().put(0, "PKLITE").cut(40).str());
  write_file(dir / "README.TXT", "text");
}

struct command_case {
  const char* what;
  std::vector<std::string> args;  // "{abs}" stands for the scratch directory
  std::string out;                // tokens as for expand()
  int exit_code;
  std::string err = "";           // tokens as for expand()
};

TEST(HostCommandLine, EachRuleInBothBuilds) {
  const command_case cases[] = {
      // Absolute paths are targets; the heading shows the prefix as typed.
      {"absolute directory", {"{abs}/SUB"},
       "{banner}\nDirectory: {abs}/SUB/\n{com C}{total 1 0}", 0},
      {"absolute directory with its separator", {"{abs}/SUB/"},
       "{banner}\nDirectory: {abs}/SUB/\n{com C}{total 1 0}", 0},
      {"absolute directory walked", {"{abs}/SUB", "/D"},
       "{banner}\nDirectory: {abs}/SUB/\n{com C}\nDirectory: {abs}/SUB/DEEP/\n{com D}{total 2 1}",
       0},
      {"a host path's headings joined with /", {"SUB/", "/D"},
       "{banner}\nDirectory: SUB/\n{com C}\nDirectory: SUB/DEEP/\n{com D}{total 2 1}", 0},
      {"a directory named with / gets /", {"SUB/DEEP"},
       "{banner}\nDirectory: SUB/DEEP/\n{com D}{total 1 0}", 0},
      {"absolute pattern", {"{abs}/*.COM"}, "{banner}\nDirectory: {abs}/\n{com A}{com B}{total 2 0}",
       0},
      {"absolute file in another letter case", {"{abs}/sub/c.com"},
       "{banner}\nDirectory: {abs}/sub/\n{com C}{total 1 0}", 0},
      {"no such root entry and no second slash: an option", {"/nosuchdir"}, "{unknown}", 1},
      // "--" ends the options.
      {"an option after -- is a target", {"--", "/D", "A.COM"}, "{banner}{cur}{com A}{total 1 0}",
       0, "{missing /D}"},
      {"-- once only", {"--", "--", "--help"}, "{banner}{nofiles}", 1, "{missing --}{missing --help}"},
      {"absolute target after --", {"/D", "--", "{abs}/OTHER"},
       "{banner}\nDirectory: {abs}/OTHER/\n{com E}{total 1 0}", 0},
      // Several targets, in command-line order, one banner and one set of totals.
      {"one directory, one heading", {"B.COM", "A.COM"}, "{banner}{cur}{com B}{com A}{total 2 0}",
       0},
      {"names in any letter case", {"a.com", "b.com"}, "{banner}{cur}{com A}{com B}{total 2 0}", 0},
      {"a name given twice is examined twice", {"A.COM", "A.COM"},
       "{banner}{cur}{com A}{com A}{total 2 0}", 0},
      {"a heading whenever the prefix changes", {"A.COM", "SUB/C.COM", "B.COM"},
       "{banner}{cur}{com A}\nDirectory: SUB/\n{com C}{cur}{com B}{total 3 0}", 0},
      {"a target that shows nothing keeps the last heading", {"A.COM", "NONE.COM", "B.COM"},
       "{banner}{cur}{com A}{com B}{total 2 0}", 0, "{missing NONE.COM}"},
      {"options before, between and after", {"SUB", "/D", "OTHER", "/T"},
       "{banner}\nDirectory: SUB\\\n{com C}\nDirectory: SUB\\DEEP\\\n{com D}"
       "\nDirectory: OTHER\\\n{com E}{total 3 1}",
       0},
      {"the walks' subdirectories add up", {"/D", "SUB", "SUB"},
       "{banner}\nDirectory: SUB\\\n{com C}\nDirectory: SUB\\DEEP\\\n{com D}"
       "\nDirectory: SUB\\\n{com C}\nDirectory: SUB\\DEEP\\\n{com D}{total 4 2}",
       0},
      {"nothing counted in the whole run", {"NONE.COM", "SUB/NONE.EXE"}, "{banner}{nofiles}", 1,
       "{missing NONE.COM}{missing SUB/NONE.EXE}"},
      {"no such directory", {"NOWHERE/", "NOWHERE/*.EXE", "A.COM"}, "{banner}{cur}{com A}{total 1 0}",
       0, "{missing NOWHERE/}{missing NOWHERE/*.EXE}"},
      {"a name found with /D in a subdirectory only", {"D.COM", "/D"},
       "{banner}\nDirectory: SUB\\DEEP\\\n{com D}{total 1 4}", 0},
      {"a name that matches only a text file", {"README", "A.COM"},
       "{banner}{cur}{com A}{total 1 0}", 0, "{other README}"},
      {"-A is a target", {"-A", "A.COM"}, "{banner}{cur}{com A}{total 1 0}", 0, "{missing -A}"},
      {"/X after two targets", {"A.COM", "B.COM", "/X"}, "{unknown}", 1},
      // Every extension is checked before the first directory is read.
      {"refused pattern in the second target", {"A.COM", "*.BAT"}, "{banner}{badext}", 1,
       "{refused *.BAT}"},
      {"the one target refused", {"README.TXT"}, "{banner}{badext}", 1, "{refused README.TXT}"},
      {"refused in batch mode", {"/B", "X.TXT"}, "{badext}", 1, "{refused X.TXT}"},
      // Among several targets a file of another kind is passed over.
      {"a shell's expansion with a text file in it", {"A.COM", "README.TXT", "B.COM"},
       "{banner}{cur}{com A}{com B}{total 2 0}", 0, "{refused README.TXT}"},
      {"only files of another kind", {"README.TXT", "X.TXT"}, "{banner}{nofiles}", 1,
       "{refused README.TXT}{refused X.TXT}"},
      {"passed over in batch mode", {"/B", "X.TXT", "A.COM"}, "", 11, "{refused X.TXT}"},
      {"a refused pattern still ends the run", {"X.TXT", "*.BAT", "A.COM"}, "{banner}{badext}", 1,
       "{refused X.TXT}{refused *.BAT}"},
      {"--quiet", {"--quiet", "README.TXT", "NONE.COM", "NOWHERE/", "README", "A.COM"},
       "{banner}{cur}{com A}{total 1 0}", 0},
      // Batch mode ends at the first shown file in argument order.
      {"batch: first target shown first", {"/B", "PK/P.COM", "A.COM"}, "", 2},
      {"batch: the other order", {"/B", "A.COM", "PK/P.COM"}, "", 11},
      {"batch: a target without files is passed", {"/B", "NONE.COM", "PK", "A.COM"}, "", 2,
       "{missing NONE.COM}"},
      // The long options.
      {"--help", {"--help"}, "{usage}", 0},
      {"--help after options", {"/D", "--help", "/X"}, "{usage}", 0},
      {"--version", {"--version"}, "{version}", 0},
      {"an option error before --version", {"/X", "--version"}, "{unknown}", 1},
      {"unknown long option", {"--recurse"}, "{unknown}", 1},
      {"long options are case-sensitive", {"--HELP"}, "{unknown}", 1},
      {"no value for --help", {"--help=yes"}, "{unknown}", 1},
      {"a mistyped long option is no file name", {"A.COM", "--verison"}, "{unknown}", 1},
  };
  for (const build_texts* b : {&english(), &dutch()}) {
    for (const command_case& c : cases) {
      scratch_dir dir;
      make_case_tree(dir);
      std::vector<std::string> args;
      for (const std::string& a : c.args) args.push_back(expand(a, *b, dir.path));
      SCOPED_TRACE(std::string(c.what) + ": " + b->program + " " + testing::PrintToString(args));
      run_result r = run_program(b->program, args, in_dir(dir.path));
      EXPECT_EQ(expand(c.out, *b, dir.path), r.out);
      EXPECT_EQ(c.exit_code, r.exit_code);
      EXPECT_EQ(expand(c.err, *b, dir.path), r.err);
    }
  }
}

TEST(HostCommandLine, ManyNamesListAsTheirPattern) {
  // What a shell hands over for *.COM: every name, sorted, as its own argument.
  scratch_dir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(1000 + i).append(i % 3 == 0 ? ".com" : ".COM");
    write_file(dir / name, com(10 + i).str());
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string* program : {&EXID, &EXID_NL}) {
    SCOPED_TRACE(*program);
    run_result pattern = run_program(*program, {"*.COM"}, in_dir(dir.path));
    run_result listed = run_program(*program, names, in_dir(dir.path));
    ASSERT_EQ(0, pattern.exit_code);
    EXPECT_NE(std::string::npos, pattern.out.find(" 300 files"));
    EXPECT_EQ(pattern.out, listed.out);
    EXPECT_EQ(0, listed.exit_code);
  }
}

TEST(HostCommandLine, DutchTextsInTheTerminalsCharacterSet) {
  scratch_dir dir;
  write_file(dir / "CP.EXE", exe(3000).put(0x1C, "\x05\x11PKLITE").str());
  write_file(dir / "\x89.COM", com(10).str());  // a host name is never converted
  const std::string line = "CP       EXE    3000    -   is een PKlite (commerci";
  const std::string name_line = "\x89        COM      10    -   is een normale";
  const struct {
    std::map<std::string, std::string> env;
    std::string e_diaeresis;
  } cases[] = {
      {{{"LC_ALL", "C.UTF-8"}}, "\xC3\xAB"},
      {{{"LANG", "C.UTF-8"}}, "\xC3\xAB"},
      {{{"LC_ALL", "C"}}, "\x89"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}}, "\x89"},
      {{}, "\x89"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    run_options options = in_dir(dir.path);
    options.env = c.env;
    run_result r = run_program(EXID_NL, {"/T"}, options);
    EXPECT_NE(std::string::npos, r.out.find(line + c.e_diaeresis + "le) file, versie 1.05\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n" + name_line)) << r.out;
    EXPECT_EQ(0u, r.out.find(DUTCH_BANNER));
    EXPECT_EQ(0, r.exit_code);
    // The English texts are ASCII: the same bytes in every locale.
    r = run_program(EXID, {"/T"}, options);
    EXPECT_NE(std::string::npos,
              r.out.find("CP       EXE    3000    -   is a PKlite (commercial) file, version 1.05\n"))
        << r.out;
  }
}

}  // namespace
