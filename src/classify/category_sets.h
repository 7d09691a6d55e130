// Sets of category ids taken from the table, for the tests. Test-only.
#pragma once

#include <set>

#include "classify/categories.h"

// The ids whose row of CATEGORY_FACTS satisfies `holds`.
template <typename Predicate>
std::set<int> ids_where(Predicate holds) {
  std::set<int> ids;
  for (const category_facts& row : CATEGORY_FACTS) {
    if (holds(row)) ids.insert(row.id);
  }
  return ids;
}

inline std::set<int> ids_of_group(category_group group) {
  return ids_where([group](const category_facts& row) { return row.group == group; });
}
