/*
 * Searches figshare's articles endpoint for datasets. A query that is too short returns an empty
 * list without any request. Otherwise one POST with a JSON body goes out, and the returned array
 * of articles is mapped to records up to the limit.
 */
#include "sources/figshare.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// The articles search's own code for the item type "dataset".
constexpr int dataset_item_type = 3;

}  // namespace

// Two characters or fewer count as too short, so "ab" is skipped and "abc" is sent.
bool figshare_query_too_short(std::string_view query) { return core::char_count(query) <= 2; }

core::FetchRequest figshare_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/v2/articles/search", figshare_api_host));
  request.method = core::Method::Post;
  request.body = json{
      {"search_for", query}, {"item_type", dataset_item_type}, {"page_size", std::clamp<std::uint64_t>(limit, 1, 100)}};
  return request;
}

// A title and a public page link are both required. The DOI is optional.
std::optional<core::Dataset> figshare_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  const auto url = core::json_text_at(item, "/url_public_html");
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  if (const auto doi = core::json_text_at(item, "/doi")) dataset.doi = core::extract_doi(*doi);
  dataset.updated = core::normalize_date(core::json_text_at(item, "/modified_date"));
  // The published date is used when the modified date is missing or does not normalize.
  if (!dataset.updated) dataset.updated = core::normalize_date(core::json_text_at(item, "/published_date"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_figshare_answer(const json& answer, std::uint64_t limit) {
  // Any answer that is not an array, such as an error object, fails as a shape failure.
  if (!answer.is_array()) return core::fail(core::FailureKind::shape("expected a list of articles"));
  return map_items(answer, limit, figshare_item_to_dataset);
}

SourceAnswer search_figshare(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  if (figshare_query_too_short(query)) return std::vector<core::Dataset>{};
  return ask_json(figshare_request(context.agent, query, limit), read_figshare_answer, limit);
}

}  // namespace quorvane::sources
