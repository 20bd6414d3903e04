/*
 * Declares the CESSDA source: its host and the request builder, item converter, answer reader and
 * search entry. search_cessda calls them in that chain.
 */
#pragma once

// CESSDA Data Catalogue: European social-science studies, in their English metadata.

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

// Used both for the search endpoint and for each record's detail-page link.
inline constexpr std::string_view cessda_host = "https://datacatalogue.cessda.eu";

core::FetchRequest cessda_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> cessda_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_cessda_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_cessda(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
