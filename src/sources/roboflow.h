#pragma once

// Roboflow Universe's project search. It answers only with a key; pages repeat projects, so
// records are told apart by their links.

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

inline constexpr std::string_view roboflow_api_host = "https://api.roboflow.com";
// No page is asked after this one.
inline constexpr std::uint64_t roboflow_last_page = 10;

// One page of the search (numbered from 1), with the key.
core::FetchRequest roboflow_request(std::shared_ptr<core::HttpAgent> agent, const core::Credential& key,
                                    std::string_view query, std::uint64_t page);

std::optional<core::Dataset> roboflow_item_to_dataset(const nlohmann::json& item);

// At most `limit` records of one answer, whose list sits under results, data or projects, or is
// the answer itself.
SourceAnswer read_roboflow_page(const nlohmann::json& answer, std::uint64_t limit);

// Pages until the limit is met, a page adds nothing new, or the last page; any failure is the
// answer. Without the key, Unauthorized and no request.
SourceAnswer search_roboflow_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                  const core::Credentials& credentials, std::string_view query, std::uint64_t limit);

SourceAnswer search_roboflow(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
