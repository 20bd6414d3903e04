/*
 * Searches Mendeley Data with one request and maps each returned record into a dataset. Before
 * sending, the query is cut to the service's limit, counting Unicode scalars rather than bytes.
 * The limit serves both as the requested page size and as the cap on the items mapped.
 */
#include "sources/mendeley.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {

using nlohmann::json;

std::string mendeley_query(std::string_view query) {
  std::size_t at = 0;
  std::size_t chars = 0;
  std::optional<std::size_t> last_space;
  // Reads one scalar at a time and remembers where the last white space began, stopping at 255
  // scalars or the end of the text; `at` is then the byte offset just after the last scalar read.
  while (at < query.size() && chars < mendeley_query_chars) {
    const std::size_t start = at;
    if (core::is_white_space(core::next_scalar(query, at))) last_space = start;
    ++chars;
  }
  if (at >= query.size()) return std::string(query);
  std::size_t after = at;
  // Peeks at the scalar just past the limit: white space there means the cut already falls between
  // words.
  const bool splits_a_word = !core::is_white_space(core::next_scalar(query, after));
  // Example: when a ten-letter word runs from the 251st to the 260th scalar, the cut lands on the
  // space before it and keeps 250 scalars; with no white space at all, the query is cut hard at
  // 255.
  if (splits_a_word && last_space) return std::string(query.substr(0, *last_space));
  return std::string(query.substr(0, at));
}

core::FetchRequest mendeley_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/research-data/search", mendeley_data_host));
  request = add_query_owned(std::move(request), "query", mendeley_query(query));
  return core::add_query_int(std::move(request), "page_size", limit);
}

std::optional<core::Dataset> mendeley_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  const auto url = core::json_text_at(item, "/url");
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  // Only the first entry of the doi list is used.
  if (const auto doi = core::json_text_at(item, "/doi/0")) dataset.doi = core::extract_doi(*doi);
  dataset.publisher = core::json_text_at(item, "/source/name");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/publication_date"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_mendeley_answer(const json& answer, std::uint64_t limit) {
  const auto records = find_items(answer, "/records", "no records array");
  // Without /records the answer fails with that reason; otherwise up to limit items go through
  // mendeley_item_to_dataset, which yields nothing for an item lacking a title or URL.
  if (!records) return core::fail(records.error());
  return map_items(*records.value(), limit, mendeley_item_to_dataset);
}

SourceAnswer search_mendeley(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(mendeley_request(context.agent, query, limit), read_mendeley_answer, limit);
}

}  // namespace quorvane::sources
