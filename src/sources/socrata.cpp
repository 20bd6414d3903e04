/*
 * Searches the Socrata catalogue API at a given base URL in one request and turns each result into
 * a dataset. socrata_family_search builds the request with socrata_request, sends it with
 * ask_json, and reads it with read_socrata_answer. That reader maps at most per_source results
 * through socrata_result_to_dataset.
 */
#include "sources/socrata.h"

#include <string>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/text.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

using nlohmann::json;

// per_source caps the service's answer here and the mapping in read_socrata_answer; only=dataset
// keeps other asset kinds out.
core::FetchRequest socrata_request(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                   std::string_view query, std::uint64_t per_source) {
  auto request = live_request(std::move(agent), std::string(base_url) + "/api/catalog/v1");
  request = core::add_query(std::move(request), "q", query);
  request = core::add_query(std::move(request), "only", "dataset");
  return core::add_query_int(std::move(request), "limit", per_source);
}

// The link is preferred over the permalink; with no link the permalink is the URL, and when
// present it is also kept as an alias. The title is required. The publisher falls back from
// attribution to the metadata domain, and updatedAt goes through core::normalize_date.
std::optional<core::Dataset> socrata_result_to_dataset(const json& result) {
  const auto permalink = core::json_text_at(result, "/permalink");
  auto url = core::json_text_at(result, "/link");
  if (!url) url = permalink;
  if (!url) return std::nullopt;
  const auto title = core::json_text_at(result, "/resource/name");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(result, "/resource/description"));
  dataset.publisher = core::json_text_at(result, "/resource/attribution");
  if (!dataset.publisher) dataset.publisher = core::json_text_at(result, "/metadata/domain");
  dataset.license = core::json_text_at(result, "/metadata/license");
  dataset.updated = core::normalize_date(core::json_text_at(result, "/resource/updatedAt"));
  dataset.popularity = core::json_u64(result, "/resource/download_count");
  if (permalink) dataset.aliases.push_back(*permalink);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_socrata_answer(const json& answer, std::uint64_t per_source) {
  // Only the presence of results is checked here, not its type, before it is handed to map_items.
  if (!answer.is_object() || !answer.contains("results")) {
    return core::fail(core::FailureKind::shape("no results array"));
  }
  return map_items(*core::json_at(answer, "/results"), per_source, socrata_result_to_dataset);
}

SourceAnswer socrata_family_search(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                   std::string_view query, std::uint64_t per_source) {
  return ask_json(socrata_request(std::move(agent), base_url, query, per_source), read_socrata_answer, per_source);
}

}  // namespace quorvane::sources
