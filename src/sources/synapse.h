#pragma once

// Synapse: datasets first, then projects while the limit is not yet filled; each pass a POST of a
// JSON search body.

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

inline constexpr std::string_view synapse_search_endpoint = "https://repo-prod.prod.sagebase.org/repo/v1/search";
inline constexpr std::string_view synapse_page_host = "https://www.synapse.org";

// The search body of one pass: the query's words, one node type, the number still wanted.
nlohmann::json synapse_body(std::string_view query, std::string_view node_type, std::uint64_t wanted);

core::FetchRequest synapse_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                   std::string_view node_type, std::uint64_t wanted);

// A Unix time in seconds, or in milliseconds when larger than any time in seconds could be, as a
// UTC date; none for times past the year 9999.
std::optional<std::string> synapse_date(std::uint64_t time);

std::optional<core::Dataset> synapse_hit_to_dataset(const nlohmann::json& hit);

SourceAnswer read_synapse_answer(const nlohmann::json& answer, std::uint64_t wanted);

SourceAnswer search_synapse_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                 std::string_view query, std::uint64_t limit);

SourceAnswer search_synapse(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
