// Every text the program prints, one table per language build.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dos/failure.h"

// Fatal message numbers, handed to show_message_and_exit.
enum : int {
  MSG_USAGE = 1,
  MSG_UNKNOWN_OPTION = 3,
  MSG_NO_FILES = 4,
  MSG_BAD_R_OPTION = 5,
  MSG_ESCAPE = 6,
  MSG_BAD_EXTENSION = 7,
  MSG_BAD_C_LETTER = 8,
  MSG_NO_ARCHIVE_SUPPORT = 9,
};

inline constexpr int MESSAGE_COUNT = 9;
// One category text per category id (CATEGORY_COUNT, which the report holds it to).
inline constexpr int CATEGORY_TEXT_COUNT = 27;

// Columns of the report line, the same in every build: the name and extension fields, two
// blanks, the size right-aligned in SIZE_COLUMN_WIDTH places (wider sizes push the line on);
// then the bytes more or fewer than announced, between blanks in the same width, or
// SIZE_EQUAL_COLUMN when there are none.
inline constexpr std::size_t SIZE_COLUMN_WIDTH = 6;
inline constexpr const char* SIZE_EQUAL_COLUMN = "    -   ";
inline constexpr int USAGE_LINE_COUNT = 18;

// Texts are code page 437 bytes; those with a conversion are printf formats.
struct message_catalog {
  const char* banner;                         // "%s": title, version and help hint, with line end
  const char* usage_title;                    // "%s": the usage text's first line, with line end
  const char* usage_lines[USAGE_LINE_COUNT];  // each with its line end(s)
  const char* long_options;                   // after the usage text on --help, with line ends
  const char* fatal[MESSAGE_COUNT + 1];       // by message number 3 to 9; [0] to [2] unused
  const char* pause_prompt;                   // no line end
  const char* heading_named;                  // "%s": the directory prefix
  const char* heading_current;
  const char* is_a;                           // before every category text but CAT_MISNAMED
  // Category texts by id; nullptr where the classifier for that kind never gives the id.
  // CAT_NORMAL's entries are the texts used when the self-extractor tests ran.
  const char* exe_text[CATEGORY_TEXT_COUNT];
  const char* com_text[CATEGORY_TEXT_COUNT];
  const char* normal_exe_unchecked;           // CAT_NORMAL EXE without the self-extractor tests
  const char* normal_com_unchecked;
  const char* new_exe_conjunction;            // argument of the CAT_NEW_EXE format
  const char* totals_files;                   // "%u" total, subdirectories, overlay files
  const char* totals_groups;                  // six "%u", no line end
  const char* totals_other;                   // one "%u", no line end
  const char* totals_packers;                 // seven "%u", starts and ends with a line end
  const char* no_memory;                      // the run could not get its memory
  const char* version_line;                   // "%s": the version, for --version
  // Warnings on standard error: the program's name, then the path and the text.
  const char* program_name;
  const char* archive_too_deep;               // an archive nested deeper than EXID looks
  const char* archive_over_budget;            // an archive that decompressed too much
  const char* archive_over_memory;            // an archive that asked for too much memory
  const char* write_error;                    // standard output could not be written
  // Why a file or directory was passed over, by failure cause; nullptr for FAILURE_NONE and
  // FAILURE_OTHER, whose text is the system's.
  const char* failure_texts[FAILURE_CAUSE_COUNT];
  const char* extension_refused;              // a target whose extension matches no EXE or COM
  const char* not_examined;                   // a target that names only files of other kinds
  // The status line of a long run: "%llu" files, "%llu" directories, "%llu" files a second,
  // "%s" the directory being read, last; no line end.
  const char* progress;
};

extern const message_catalog ENGLISH_CATALOG;
extern const message_catalog DUTCH_CATALOG;

// The catalog of this build's language as compiled: code page 437 bytes.
const message_catalog& language_catalog();
// The texts the program prints: language_catalog(), or its UTF-8 form once use_utf8_texts ran.
const message_catalog& catalog();
// Converts every text of language_catalog() to UTF-8, once, and has catalog() return the result.
void use_utf8_texts();
// True once use_utf8_texts ran: catalog() then holds UTF-8.
bool texts_are_utf8();
// `text` with every byte above 0x7F read as code page 437 and written as UTF-8.
std::string cp437_to_utf8(std::string_view text);
// Calls `visit` with a reference to every text pointer of `texts`, nullptr entries included.
template <typename visitor>
void for_each_text(message_catalog& texts, visitor visit) {
  for (const char** text : {&texts.banner, &texts.usage_title}) visit(*text);
  for (const char*& text : texts.usage_lines) visit(text);
  visit(texts.long_options);
  for (const char*& text : texts.fatal) visit(text);
  for (const char** text : {&texts.pause_prompt, &texts.heading_named, &texts.heading_current,
                            &texts.is_a}) {
    visit(*text);
  }
  for (const char*& text : texts.exe_text) visit(text);
  for (const char*& text : texts.com_text) visit(text);
  for (const char** text :
       {&texts.normal_exe_unchecked, &texts.normal_com_unchecked, &texts.new_exe_conjunction,
        &texts.totals_files, &texts.totals_groups, &texts.totals_other, &texts.totals_packers,
        &texts.no_memory, &texts.version_line, &texts.program_name, &texts.archive_too_deep,
        &texts.archive_over_budget, &texts.archive_over_memory, &texts.write_error}) {
    visit(*text);
  }
  for (const char*& text : texts.failure_texts) visit(text);
  for (const char** text : {&texts.extension_refused, &texts.not_examined, &texts.progress}) {
    visit(*text);
  }
}
