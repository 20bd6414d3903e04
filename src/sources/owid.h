#pragma once

// Our World in Data: its site search, of which only charts and explorer views are datasets.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view owid_host = "https://ourworldindata.org";

core::FetchRequest owid_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// A chart or explorer view as a record; none for articles, topic pages and the like.
std::optional<core::Dataset> owid_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_owid_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_owid(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
