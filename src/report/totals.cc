// The totals: the counted files, subdirectories and overlay files, then the figures per group.
#include "report/totals.h"

#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "run/fatal.h"
#include "run/run_state.h"

void print_totals() {
  g_run.head_buffer.reset();
  category_entry* table = g_run.category_table;
  std::uint32_t total = 0;
  for (int id = 0; id < CATEGORY_COUNT; ++id) total += table[id].count;
  if (total == 0) show_message_and_exit(MSG_NO_FILES);
  if (g_run.json_output) return;  // the records were all the output

  table[CAT_PKLITE].count += table[CAT_PKLITE_COMMERCIAL].count + table[CAT_PKLITE_HACKED].count;
  table[CAT_DIET].count += table[CAT_DIET_HACKED].count;
  auto count = [table](int id) { return table[id].count; };

  const message_catalog& texts = catalog();
  print_output(texts.totals_files, total, g_run.subdir_count, g_run.overlay_count);
  print_output(texts.totals_groups, count(CAT_NORMAL), count(CAT_MISNAMED), count(CAT_PASSWORD),
               count(CAT_NEW_EXE), count(CAT_EXEPACK), count(CAT_PACK));
  if (g_run.check_sfx) {
    std::uint32_t other = total;
    for (int id : {CAT_PKLITE, CAT_DIET, CAT_LZEXE, CAT_NORMAL, CAT_EXEPACK, CAT_PASSWORD,
                   CAT_TINYPROG, CAT_SHRINK, CAT_MISNAMED, CAT_NEW_EXE, CAT_PACK, CAT_SCRNCH,
                   CAT_ICE}) {
      other -= count(id);
    }
    print_output(texts.totals_other, other);
  }
  print_output(texts.totals_packers, count(CAT_DIET), count(CAT_ICE), count(CAT_LZEXE),
               count(CAT_PKLITE), count(CAT_SCRNCH), count(CAT_SHRINK), count(CAT_TINYPROG));
}
