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

// Serves both the Solr index of the coordinating node and the datasets' view pages.
inline constexpr std::string_view dataone_host = "https://search.dataone.org";

// The query's runs of letters and digits of any script, without the operators OR, AND and NOT.
std::vector<std::string> dataone_query_words(std::string_view query);

// Current metadata records matching every word; the words must not be empty.
core::FetchRequest dataone_request(std::shared_ptr<core::HttpAgent> agent, const std::vector<std::string>& words,
                                   std::uint64_t limit);

std::optional<core::Dataset> dataone_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_dataone_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_dataone(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
