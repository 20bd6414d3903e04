#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"

namespace quorvane::sources {

// package_search for the query, datasets only, `per_source` rows.
core::FetchRequest ckan_request(std::shared_ptr<core::HttpAgent> agent, const CkanConfig& config,
                                std::string_view query, std::uint64_t per_source);

// The records of a package_search answer, or the Shape failure of an answer without success.
SourceAnswer read_ckan_answer(const nlohmann::json& answer, const CkanConfig& config, std::uint64_t per_source);

std::optional<core::Dataset> ckan_package_to_dataset(const nlohmann::json& package, const CkanConfig& config);

SourceAnswer ckan_family_search(std::shared_ptr<core::HttpAgent> agent, const CkanConfig& config,
                                std::string_view query, std::uint64_t per_source);

}  // namespace quorvane::sources
