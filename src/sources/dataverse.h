/*
 * Declares the shared search for Dataverse installations: the request builder, the answer reader,
 * the per-item conversion and the search that chains them, each working from an installation's
 * base URL or from its answer.
 */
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

core::FetchRequest dataverse_request(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                     std::string_view query, std::uint64_t per_source);

SourceAnswer read_dataverse_answer(const nlohmann::json& answer, std::uint64_t per_source);

std::optional<core::Dataset> dataverse_item_to_dataset(const nlohmann::json& item);

SourceAnswer dataverse_family_search(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                     std::string_view query, std::uint64_t per_source);

}  // namespace quorvane::sources
