#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/credentials.h"
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

// The keyed API on the GSA gateway, and the catalogue's own site, which also serves the dataset pages.
inline constexpr std::string_view gsa_api_host = "https://api.gsa.gov";
inline constexpr std::string_view datagov_catalog_host = "https://catalog.data.gov";

// Through the GSA gateway with the key when DATAGOV_API_KEY is set, else the catalogue's own search.
core::FetchRequest datagov_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                   std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> datagov_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_datagov_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_datagov(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
