#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

// Serves both the search service and the datasets' landing pages.
inline constexpr std::string_view ncei_host = "https://www.ncei.noaa.gov";

// Datasets matching the text, `limit` of them.
core::FetchRequest ncei_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// The query as the service accepts it after rejecting it: its runs of ASCII letters and digits
// joined by single spaces.
std::string ncei_plain_query(std::string_view query);

std::optional<core::Dataset> ncei_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_ncei_answer(const nlohmann::json& answer, std::uint64_t limit);

// One request; after a 400 one more with the plain query, when that differs.
SourceAnswer search_ncei_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                              std::string_view query, std::uint64_t limit);

SourceAnswer search_ncei(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
