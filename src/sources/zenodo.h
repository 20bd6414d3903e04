#pragma once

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

inline constexpr std::string_view zenodo_host = "https://zenodo.org";

// A page holds at most 25 records for anonymous callers.
std::uint64_t zenodo_page_size(std::uint64_t limit);
// Enough pages for the limit: none for 0.
std::uint64_t zenodo_page_count(std::uint64_t limit);

// One page (from 1) of the records of type dataset that match the query.
core::FetchRequest zenodo_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit,
                                  std::uint64_t page);

// The query with a backslash before each character of the search syntax, for a second run after
// the service failed on the query as typed.
std::string zenodo_escaped_query(std::string_view query);

std::optional<core::Dataset> zenodo_hit_to_dataset(const nlohmann::json& hit);

// The usable hits of one page, at most `missing` of them.
SourceAnswer read_zenodo_page(const nlohmann::json& page, std::uint64_t missing);

// Every page the limit needs for one query text.
SourceAnswer zenodo_search_pages(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                 std::string_view query, std::uint64_t limit);

// The pages with the query as typed, once more escaped when the service answered HTTP 500.
SourceAnswer search_zenodo_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                std::string_view query, std::uint64_t limit);

SourceAnswer search_zenodo(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
