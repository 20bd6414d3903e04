#pragma once

// OpenAIRE Graph: research products of type dataset, one page.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view openaire_endpoint = "https://api.openaire.eu/graph/v3/research-products";
// An item's page on OpenAIRE Explore is this followed by its id.
inline constexpr std::string_view openaire_explore_page = "https://explore.openaire.eu/search/result?id=";
// Links gathered besides the record's own.
inline constexpr std::size_t openaire_alias_limit = 10;

// Research products of type dataset for the query; the limit, 1 to 100, is the page size.
core::FetchRequest openaire_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit);

// The query as the service is asked again after rejecting it: quotes and parentheses become
// spaces, operators go to lower case. Other syntax characters stay.
std::string openaire_rewrite(std::string_view query);

// At most `limit` records, or the Shape failure of an answer without `results`.
SourceAnswer read_openaire_answer(const nlohmann::json& answer, std::uint64_t limit);

// One item of `results` as a record; none for items without a title or any link.
std::optional<core::Dataset> openaire_item_to_dataset(const nlohmann::json& item);

// The search with the request going through `exchange`; a query rejected with 400 or 500 is
// asked once more in its rewritten form.
SourceAnswer search_openaire_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                  std::string_view query, std::uint64_t limit);

SourceAnswer search_openaire(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
