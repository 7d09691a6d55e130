// The report stage of the scan: the work items in the walk's order.
#pragma once

#include <optional>

#include "search/scan_context.h"
#include "search/work_item.h"

// Reports `item`, whose file (if it is one) has been examined; the run's exit code when it
// ends here (batch mode, Escape).
std::optional<int> report_item(scan_context& context, const work_item& item);
