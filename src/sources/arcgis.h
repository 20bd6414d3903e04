#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view arcgis_hub_host = "https://hub.arcgis.com";

core::FetchRequest arcgis_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// The UTC date of a Unix time that the hub gives in seconds or in milliseconds, told apart by size;
// none for an instant past the year 9999, which no four-digit year can write.
std::optional<std::string> arcgis_date(std::uint64_t unix_time);

std::optional<core::Dataset> arcgis_item_to_dataset(const nlohmann::json& feature);

SourceAnswer read_arcgis_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_arcgis(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
