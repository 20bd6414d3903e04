#pragma once

// The U.S. Census Bureau API's DCAT listing of its datasets, downloaded as one catalogue.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sources/registry.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view census_api_host = "https://api.census.gov";

core::FetchRequest census_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> census_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_census_catalog(const nlohmann::json& answer);

SourceAnswer list_census(const core::SourceContext& context);

}  // namespace quorvane::sources
