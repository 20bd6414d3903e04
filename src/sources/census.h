#pragma once

// The U.S. Census Bureau API's DCAT listing of its datasets, downloaded as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

// The attribution the service's terms require wherever the source is listed.
inline constexpr std::string_view census_notice =
    "This product uses the Census Bureau Data API but is not endorsed or certified by the Census Bureau.";

inline constexpr std::string_view census_api_host = "https://api.census.gov";

core::FetchRequest census_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> census_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_census_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_census_catalog(const StreamedAnswer& answer);

SourceAnswer list_census(const core::SourceContext& context);

}  // namespace quorvane::sources
