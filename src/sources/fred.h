#pragma once

// FRED: the economic time series of its series search, one record per series. Needs FRED_API_KEY.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

// The attribution the service's terms require wherever the source is listed.
inline constexpr std::string_view fred_notice =
    "This product uses the FRED\u00ae API but is not endorsed or certified by the Federal Reserve Bank of "
    "St. Louis. Using it means agreeing to the FRED\u00ae API Terms of Use: "
    "https://fred.stlouisfed.org/docs/api/terms_of_use.html";

inline constexpr std::string_view fred_api_host = "https://api.stlouisfed.org";
inline constexpr std::string_view fred_web_host = "https://fred.stlouisfed.org";

// The service takes its key only in the query. The HTTP layer keeps query values out of every
// failure text, so the key reaches no status, event or report.
core::FetchRequest fred_request(std::shared_ptr<core::HttpAgent> agent, const core::Credential& key,
                                std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> fred_item_to_dataset(const nlohmann::json& series);

SourceAnswer read_fred_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_fred(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
