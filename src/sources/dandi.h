#pragma once

// DANDI Archive: dandisets matching the query, most starred first.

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

inline constexpr std::string_view dandi_api_host = "https://api.dandiarchive.org";
inline constexpr std::string_view dandi_page_host = "https://dandiarchive.org";
inline constexpr std::string_view dandi_doi_prefix = "10.48324";

// The next word of the search text: a word holding a colon is quoted, or the service would read it
// as a field of its own.
std::optional<std::string> dandi_query_word(core::Words& words);

// The query without its double quotes, its words through dandi_query_word, joined by spaces.
std::string dandi_search_text(std::string_view query);

core::FetchRequest dandi_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> dandi_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_dandi_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_dandi(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
