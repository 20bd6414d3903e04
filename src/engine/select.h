#pragma once

// Which registry rows a search or benchmark asks, from -s, -c and -x (or QUORVANE_EXCLUDE).

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/category.h"
#include "sources/registry.h"

namespace quorvane::engine {

// The three lists of a Selection, borrowed for one walk of the rows.
struct SourceFilter {
  std::span<const std::string> only;
  std::span<const std::string> exclude;
  std::span<const core::Category> categories;
};

// Whether one row passes: named by `only` when it is given, else not opt-in; in one of the
// categories when any are given; not excluded. Ids compare byte for byte.
bool source_passes(const sources::SourceSpec& row, const SourceFilter& filter);

// The position of the first row at or after `from` that passes, or rows.size() at the end.
std::size_t next_selected_source(std::span<const sources::SourceSpec> rows, std::size_t from,
                                 const SourceFilter& filter);

// Every row that passes, in the rows' order, each once. An id that names no row matches nothing.
std::vector<const sources::SourceSpec*> select_from(std::span<const sources::SourceSpec> rows,
                                                    const SourceFilter& filter);

// The same over the registry. An empty result is for the caller to turn into NoneSelected.
std::vector<const sources::SourceSpec*> select_sources(const std::vector<std::string>& only,
                                                       const std::vector<std::string>& exclude,
                                                       const std::vector<core::Category>& categories);

}  // namespace quorvane::engine
