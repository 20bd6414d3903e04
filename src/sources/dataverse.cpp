/*
 * Searches any Dataverse installation, given by base_url. dataverse_family_search builds a
 * dataset-only request, ask_json parses the answer, and read_dataverse_answer maps each element of
 * data.items through dataverse_item_to_dataset.
 */
#include "sources/dataverse.h"

#include <algorithm>
#include <string>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/text.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest dataverse_request(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                     std::string_view query, std::uint64_t per_source) {
  auto request = live_request(std::move(agent), std::string(base_url) + "/api/search");
  request = core::add_query(std::move(request), "q", query);
  request = core::add_query(std::move(request), "type", "dataset");
  // per_page is held within 1..1000, so a per_source of 0 sends 1 and 5000 sends 1000. The limit
  // passed on to map_items is not clamped.
  return core::add_query_int(std::move(request), "per_page", std::clamp<std::uint64_t>(per_source, 1, 1000));
}

std::optional<core::Dataset> dataverse_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/name");
  if (!title) return std::nullopt;
  const auto url = core::json_text_at(item, "/url");
  // The item's own url becomes the record's link, so an item without one gives no record.
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  // global_id is the only place a DOI is looked for, and extract_doi may still find none in it.
  if (auto global_id = core::json_text_at(item, "/global_id")) dataset.doi = core::extract_doi(*global_id);
  dataset.publisher = core::json_text_at(item, "/publisher");
  // updatedAt is preferred; published_at is read only when updatedAt is missing.
  auto date = core::json_text_at(item, "/updatedAt");
  if (!date) date = core::json_text_at(item, "/published_at");
  dataset.updated = core::normalize_date(date);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_dataverse_answer(const json& answer, std::uint64_t per_source) {
  const auto items = find_items(answer, "/data/items", "no data.items");
  if (!items) return core::fail(items.error());
  return map_items(*items.value(), per_source, dataverse_item_to_dataset);
}

SourceAnswer dataverse_family_search(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                     std::string_view query, std::uint64_t per_source) {
  return ask_json(dataverse_request(std::move(agent), base_url, query, per_source), read_dataverse_answer, per_source);
}

}  // namespace quorvane::sources
