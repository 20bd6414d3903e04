/*
 * Declares the DBnomics search: the request builder, the per-item conversion, the answer reader
 * and the search that chains them.
 */
#pragma once

// DBnomics: the datasets it gathers from many statistical providers, found by its own search.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

// Searches go to the API host. Records link to pages on the web host, at the provider code
// followed by the dataset code.
inline constexpr std::string_view dbnomics_api_host = "https://api.db.nomics.world";
inline constexpr std::string_view dbnomics_web_host = "https://db.nomics.world";

core::FetchRequest dbnomics_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit);

std::optional<core::Dataset> dbnomics_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_dbnomics_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_dbnomics(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
