/*
 * Helpers for family searches: a plain GET with a 15 s deadline, and an item array mapped into at
 * most per_source records.
 */
#include "engine/family_reader.h"

#include <chrono>

namespace quorvane::engine {

core::FetchRequest family_request(std::shared_ptr<core::HttpAgent> agent, std::string url) {
  core::FetchRequest request;
  request.agent = std::move(agent);
  request.method = core::Method::Get;
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(15);
  return request;
}

std::vector<core::Dataset> map_items(const nlohmann::json* items, std::uint64_t per_source, const ItemMapper& map) {
  std::vector<core::Dataset> records;
  if (items == nullptr || !items->is_array()) return records;
  for (const nlohmann::json& item : *items) {
    // Tested before mapping, so per_source 0 maps nothing.
    if (records.size() >= per_source) break;
    if (auto record = map(item)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quorvane::engine
