#pragma once

// DataCite: DOI records of resource type dataset, in relevance order, a page at a time.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view datacite_endpoint = "https://api.datacite.org/dois";
// No more pages are asked than this, however short they come back.
inline constexpr std::uint64_t datacite_last_page = 5;

// Twice the limit, so that the records passed over still leave enough; 1 to 1000.
std::uint64_t datacite_page_size(std::uint64_t limit);

// One page of DOI records of datasets for the query.
core::FetchRequest datacite_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t page_size, std::uint64_t page_number);

// At most `count` records of one answer, or the Shape failure of an answer without `data`.
SourceAnswer read_datacite_page(const nlohmann::json& answer, std::uint64_t count);

// One item of `data` as a record; none for the items that are passed over.
std::optional<core::Dataset> datacite_item_to_dataset(const nlohmann::json& item);

// The whole search with the requests going through `exchange`: up to five pages while records are
// missing; a first request rejected with 400 or 500 is asked again in plain words, and later
// pages keep those words.
SourceAnswer search_datacite_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                  std::string_view query, std::uint64_t limit);

SourceAnswer search_datacite(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
