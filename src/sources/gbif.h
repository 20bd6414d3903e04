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

inline constexpr std::string_view gbif_api_host = "https://api.gbif.org";
inline constexpr std::string_view gbif_page_host = "https://www.gbif.org";

// Registry datasets matching the query, at most 1000 per request.
core::FetchRequest gbif_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// The short identifier of a licence given by its Creative Commons address; none for the registry's
// words for no licence; any other text as it is.
std::optional<std::string> gbif_license(std::string_view text);

std::optional<core::Dataset> gbif_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_gbif_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_gbif(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
