#pragma once

// CERN Open Data: dataset records in small pages; a query the service rejects is asked once more
// in plain words.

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

inline constexpr std::string_view cern_host = "https://opendata.cern.ch";

// The limit capped at 10; at least 1.
std::uint64_t cern_page_size(std::uint64_t limit);

// One page (from 1) of dataset records for a query text.
core::FetchRequest cern_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t page_size,
                                std::uint64_t page);

std::optional<core::Dataset> cern_hit_to_dataset(const nlohmann::json& hit);

// At most `wanted` records of one page.
SourceAnswer read_cern_page(const nlohmann::json& answer, std::uint64_t wanted);

SourceAnswer search_cern_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                              std::string_view query, std::uint64_t limit);

SourceAnswer search_cern(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
