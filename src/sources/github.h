#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/credentials.h"
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view github_api_host = "https://api.github.com";

// Repositories matching the query that carry the topic dataset; the token rides along when it is set.
core::FetchRequest github_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                  std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> github_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_github_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_github(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
