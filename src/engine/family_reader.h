#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dataset.h"
#include "core/http.h"

namespace quorvane::engine {

// A family search: GET with the search deadline and no headers of its own (get_json adds Accept).
core::FetchRequest family_request(std::shared_ptr<core::HttpAgent> agent, std::string url);

// One item of an answer as a record, or none when it lacks a required value or the builder refuses it.
using ItemMapper = std::function<std::optional<core::Dataset>(const nlohmann::json& item)>;

// Maps the items of an array in order, skipping those that give no record, and stops as soon as
// `per_source` records are made; later items are not read. No array, no records.
std::vector<core::Dataset> map_items(const nlohmann::json* items, std::uint64_t per_source, const ItemMapper& map);

}  // namespace quorvane::engine
