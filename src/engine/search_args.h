#pragma once

// The search and bench arguments as the command line hands them to the search machinery.
// Plain data: the engine reads them without knowing how they were parsed.

#include <cstdint>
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

}  // namespace quorvane::engine
