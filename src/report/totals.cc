// The totals: the counted files, subdirectories and overlay files, then the figures per group.
#include "report/totals.h"

#include "messages/catalog.h"
#include "report/fatal.h"
#include "platform/dos_services.h"

bool print_totals(const report_state& state, const options& run) {
  std::uint32_t total = 0;
  std::uint32_t column[TOTALS_COLUMN_COUNT] = {};
  for (const category_facts& row : CATEGORY_FACTS) {
    const std::uint32_t count = state.counts[row.id];
    total += count;
    column[row.column] += count;
  }
  if (total == 0) return false;
  if (run.record_output != RECORDS_NONE) return true;  // the records were all the output

  const message_catalog& texts = catalog();
  print_output(texts.totals_files, total, state.subdir_count, state.overlay_count);
  print_output(texts.totals_groups, column[COLUMN_NORMAL], column[COLUMN_MISNAMED],
               column[COLUMN_PASSWORD], column[COLUMN_WINDOWS], column[COLUMN_EXEPACK],
               column[COLUMN_PACK]);
  if (run.check_sfx) print_output(texts.totals_other, column[COLUMN_OTHER]);
  print_output(texts.totals_packers, column[COLUMN_DIET], column[COLUMN_ICE], column[COLUMN_LZEXE],
               column[COLUMN_PKLITE], column[COLUMN_SCRNCH], column[COLUMN_SHRINK],
               column[COLUMN_TINYPROG]);
  return true;
}
