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

// Serves both the search and the collection pages.
inline constexpr std::string_view cmr_host = "https://cmr.earthdata.nasa.gov";

// The keyword as CMR is sent it: trimmed; one quoted phrase keeps its quotes, any other double
// quote becomes a space.
std::string cmr_keyword(std::string_view query);

// Collections matching the keyword, in their UMM JSON form, at most 2000 per request.
core::FetchRequest cmr_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> cmr_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_cmr_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_cmr(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
