#pragma once

// The World Bank's whole indicator list, downloaded as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view worldbank_api_host = "https://api.worldbank.org";
inline constexpr std::string_view worldbank_data_host = "https://data.worldbank.org";
// Descriptions of indicators are cut shorter than others: their notes run to pages of methodology.
inline constexpr std::size_t worldbank_note_limit = 140;

core::FetchRequest worldbank_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> worldbank_item_to_dataset(const nlohmann::json& item);

// Every indicator of the answer: paging information, then the list.
SourceAnswer read_worldbank_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_worldbank_catalog(const StreamedAnswer& answer);

SourceAnswer list_worldbank(const core::SourceContext& context);

}  // namespace quorvane::sources
