// Directory listings and the DOS find rules over them.
#include "dos/directory_listing.h"

#include <algorithm>

#include "dos/dos_text.h"
#include "dos/dos_wildcard.h"

void directory_listing::add(std::string_view name, entry_kind kind) {
  entries.push_back({static_cast<std::uint32_t>(names.size()),
                     static_cast<std::uint32_t>(name.size()), kind});
  names.append(name).push_back('\0');
}

void directory_listing::sort_by_name() {
  std::sort(entries.begin(), entries.end(),
            [this](const entry& a, const entry& b) { return name(a) < name(b); });
}

void directory_listing::clear() {
  names.clear();
  entries.clear();
  by_name_any_case.clear();
  folded_names.clear();
  search_hint = 0;
  literal_searches = 0;
}

bool is_dot_name(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

namespace {

std::string_view folded_name(const directory_listing& listing, const directory_listing::entry& e) {
  return {listing.folded_names.data() + e.offset, e.length};
}

void index_any_case(directory_listing& listing) {
  listing.folded_names = listing.names;
  for (char& c : listing.folded_names) c = lower_ascii(c);
  std::vector<std::uint32_t>& index = listing.by_name_any_case;
  index.resize(listing.entries.size());
  for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
  auto before = [&listing](std::uint32_t a, std::uint32_t b) {
    const int order = folded_name(listing, listing.entries[a])
                          .compare(folded_name(listing, listing.entries[b]));
    return order != 0 ? order < 0 : a < b;
  };
  // The listing is sorted by name: where its names are of one letter case, as most are, that
  // is the order in any case already, and one pass says so.
  if (!std::is_sorted(index.begin(), index.end(), before)) {
    std::sort(index.begin(), index.end(), before);
  }
}

// The indices of the entries named `wanted` in any letter case, in listing order, by the
// index. Many names come in order (a shell sorts its expansion): the search starts where the
// last one ended and gallops on from there.
std::span<const std::uint32_t> named_any_case(directory_listing& listing, std::string_view wanted) {
  if (listing.by_name_any_case.size() != listing.entries.size()) index_any_case(listing);
  std::string folded(wanted);
  for (char& c : folded) c = lower_ascii(c);
  const std::vector<std::uint32_t>& index = listing.by_name_any_case;
  auto before = [&listing, &folded](std::uint32_t i) {
    return folded_name(listing, listing.entries[i]) < folded;
  };
  // Everything before `low` comes before the name, nothing from `high` on.
  std::size_t low = 0, high = std::min(listing.search_hint, index.size());
  if (high < index.size() && before(index[high])) {
    low = high + 1;
    high = low;
    for (std::size_t step = 1; high < index.size() && before(index[high]); step *= 2) {
      low = high + 1;
      high = std::min(low + step, index.size());
    }
  }
  const auto first = std::partition_point(index.begin() + static_cast<std::ptrdiff_t>(low),
                                          index.begin() + static_cast<std::ptrdiff_t>(high), before);
  listing.search_hint = static_cast<std::size_t>(first - index.begin());
  auto end = first;
  while (end != index.end() && folded_name(listing, listing.entries[*end]) == folded) ++end;
  return {first, end};
}

// The attribute of `e` for a search, or 0 when the search never hands it out.
std::uint8_t attribute_of(const directory_listing& listing, const directory_listing::entry& e,
                          bool literal) {
  std::uint8_t attribute = 0;
  switch (e.kind) {
    case ENTRY_FILE: attribute = ATTR_ARCHIVE; break;
    case ENTRY_DIRECTORY: attribute = ATTR_DIRECTORY; break;
    case ENTRY_LINKED_DIRECTORY:
      if (!literal) return 0;
      attribute = ATTR_DIRECTORY;
      break;
    case ENTRY_SKIPPED: return 0;
  }
  if (is_dot_name(listing.name(e))) attribute |= ATTR_HIDDEN;
  return attribute;
}

bool passes_mask(std::uint8_t attribute, std::uint8_t mask) {
  return attribute != 0 && (attribute & (ATTR_HIDDEN | ATTR_DIRECTORY) & ~mask) == 0;
}

}  // namespace

void find_matches(directory_listing& listing, std::string_view pattern, std::uint8_t mask,
                  std::vector<std::uint32_t>& out) {
  out.clear();
  if (!has_wildcard(pattern)) {
    // A literal name matches only that name in any letter case: the first search walks the
    // listing, a second makes an index, so that every further name is a lookup.
    if (++listing.literal_searches < 2) {
      for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
        const directory_listing::entry& e = listing.entries[i];
        if (equal_ignoring_case(listing.name(e), pattern) &&
            passes_mask(attribute_of(listing, e, true), mask)) {
          out.push_back(i);
        }
      }
      return;
    }
    for (std::uint32_t i : named_any_case(listing, pattern)) {
      if (passes_mask(attribute_of(listing, listing.entries[i], true), mask)) out.push_back(i);
    }
    return;
  }
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const directory_listing::entry& e = listing.entries[i];
    if (dos_name_matches(pattern, listing.name(e)) &&
        passes_mask(attribute_of(listing, e, false), mask)) {
      out.push_back(i);
    }
  }
}

std::uint8_t entry_attribute(const directory_listing& listing, std::uint32_t index) {
  return attribute_of(listing, listing.entries[index], true);
}

void walk_subdirectories(const directory_listing& listing, std::vector<std::uint32_t>& out) {
  out.clear();
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const directory_listing::entry& e = listing.entries[i];
    const std::string_view name = listing.name(e);
    if (e.kind == ENTRY_DIRECTORY && name != "." && name != ".." && !is_dot_name(name)) {
      out.push_back(i);
    }
  }
}
