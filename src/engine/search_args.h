#pragma once

// The search and bench arguments as the command line hands them to the search machinery.
// Plain data: the engine reads them without knowing how they were parsed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/category.h"

namespace quorvane::engine {

enum class SortOrder : std::uint8_t { Relevance, Newest };

// Which sources to ask; shared by search and bench.
struct Selection {
  std::vector<std::string> only;     // ids named with -s; empty when none
  std::vector<std::string> exclude;  // ids of -x, else of QUORVANE_EXCLUDE
  std::vector<core::Category> categories;
  std::uint16_t per_source = 10;
};

struct Search {
  std::vector<std::string> query;  // the words as typed; the driver joins them
  Selection selection;
  std::uint64_t limit = 20;
  SortOrder sort = SortOrder::Relevance;
  bool refresh = false;
  bool offline = false;
  std::uint64_t timeout = 20;  // seconds; 0 waits for every source
};

// How long the search waits for its sources: none when the timeout is 0. Any number of seconds is
// accepted; past a century it is capped, so that adding it to a clock reading cannot overflow.
inline std::optional<std::chrono::seconds> search_deadline(const Search& search) {
  constexpr std::uint64_t century = 100ULL * 366 * 24 * 60 * 60;
  if (search.timeout == 0) return std::nullopt;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(search.timeout, century)));
}

}  // namespace quorvane::engine
