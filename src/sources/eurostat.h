#pragma once

// Eurostat's table of contents: a tab-separated text in which folders and datasets form a tree
// through the indentation of their titles. Every dataset and table becomes a record described by the
// folders it stands in.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view eurostat_host = "https://ec.europa.eu";

core::FetchRequest eurostat_request(std::shared_ptr<core::HttpAgent> agent);

// The text without the double quotes at either end, however many there are.
std::string_view trim_quotes(std::string_view text);

// A last-update field "day.month.year" as "year-month-day", day and month zero-padded to two digits
// so that dates sort as text; none unless the first three pieces are all digits.
std::optional<std::string> eurostat_date(std::string_view field);

// The walk over the table of contents. The tree is never built: the folder path is cut back in
// place to the length stored for the level a line returns to. The seen codes view the text, which
// must outlive the walk.
struct EurostatWalk {
  std::string_view rest;
  // The titles of the open folders below the outermost level, joined by " > ".
  std::string path;
  // For each open folder level, the length of `path` just after it was entered.
  std::vector<std::size_t> levels;
  std::unordered_set<std::string_view> seen;
};

// A walk over the lines after the column headings.
EurostatWalk eurostat_walk(std::string_view text);

// The next dataset or table not yet seen; none once the lines are used up.
std::optional<core::Dataset> next_eurostat_dataset(EurostatWalk& walk);

SourceAnswer read_eurostat_catalog(std::string_view text);

SourceAnswer list_eurostat(const core::SourceContext& context);

}  // namespace quorvane::sources
