#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view pangaea_host = "https://www.pangaea.de";

// Datasets matching the query, at most 500 per request.
core::FetchRequest pangaea_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// The words of the query without its search syntax: split at white space, brackets, colons and
// double quotes, leading wildcards removed, the operators OR, AND and NOT left out.
std::vector<std::string> pangaea_query_words(std::string_view query);

// Each result is a DOI and a citation in HTML, from which the title and abstract are cut.
std::optional<core::Dataset> pangaea_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_pangaea_answer(const nlohmann::json& answer, std::uint64_t limit);

// One request; after a 500 one more with the query's words, when they differ from the query.
SourceAnswer search_pangaea_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                 std::string_view query, std::uint64_t limit);

SourceAnswer search_pangaea(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
