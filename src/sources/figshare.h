#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view figshare_api_host = "https://api.figshare.com";

// The service rejects searches this short, so they are not sent at all.
bool figshare_query_too_short(std::string_view query);

// A POST of the articles search, restricted to datasets (item type 3).
core::FetchRequest figshare_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit);

std::optional<core::Dataset> figshare_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_figshare_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_figshare(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
