/*
 * Chooses the registry rows a search asks. A row passes when -s names it, or, when -s is absent,
 * when it is not opt-in; it must also fall in one of the -c categories when any are given, and -x
 * must not name it. select_from walks the rows with next_selected_source, so the result keeps
 * registry order and holds each row at most once.
 */
#include "engine/select.h"

#include <algorithm>

namespace quorvane::engine {

namespace {
// A linear exact comparison; an empty list names nothing.
bool names(std::span<const std::string> ids, std::string_view id) {
  return std::any_of(ids.begin(), ids.end(), [id](const std::string& entry) { return entry == id; });
}
}  // namespace

bool source_passes(const sources::SourceSpec& row, const SourceFilter& filter) {
  // Naming a source is enough to ask it, opt-in or not; unnamed opt-in rows never run.
  if (!filter.only.empty()) {
    if (!names(filter.only, row.id)) return false;
  } else if (row.opt_in) {
    return false;
  }
  // An empty category list lets every category through.
  if (!filter.categories.empty() &&
      std::find(filter.categories.begin(), filter.categories.end(), row.category) == filter.categories.end()) {
    return false;
  }
  return filter.exclude.empty() || !names(filter.exclude, row.id);
}

std::size_t next_selected_source(std::span<const sources::SourceSpec> rows, std::size_t from,
                                 const SourceFilter& filter) {
  while (from < rows.size() && !source_passes(rows[from], filter)) ++from;
  return from;
}

std::vector<const sources::SourceSpec*> select_from(std::span<const sources::SourceSpec> rows,
                                                    const SourceFilter& filter) {
  std::vector<const sources::SourceSpec*> chosen;
  // Each step resumes just after the last chosen row, so no row is visited twice.
  for (std::size_t at = next_selected_source(rows, 0, filter); at < rows.size();
       at = next_selected_source(rows, at + 1, filter)) {
    chosen.push_back(&rows[at]);
  }
  return chosen;
}

std::vector<const sources::SourceSpec*> select_sources(const std::vector<std::string>& only,
                                                       const std::vector<std::string>& exclude,
                                                       const std::vector<core::Category>& categories) {
  return select_from(sources::source_registry(), SourceFilter{only, exclude, categories});
}

}  // namespace quorvane::engine
