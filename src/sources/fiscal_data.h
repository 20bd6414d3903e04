#pragma once

// U.S. Treasury Fiscal Data: the metadata list of every dataset, downloaded as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view fiscal_data_api_host = "https://api.fiscaldata.treasury.gov";
inline constexpr std::string_view fiscal_data_web_host = "https://fiscaldata.treasury.gov";

core::FetchRequest fiscal_data_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> fiscal_data_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_fiscal_data_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_fiscal_data_catalog(const StreamedAnswer& answer);

SourceAnswer list_fiscal_data(const core::SourceContext& context);

}  // namespace quorvane::sources
