#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view opendatasoft_host = "https://data.opendatasoft.com";

// The query as the string literal of a full-text search("...") filter, its words joined by single
// spaces.
std::string opendatasoft_filter(std::string_view query);

core::FetchRequest opendatasoft_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                        std::uint64_t limit);

// Portals often open a description with a link to the publisher and a line break; only what
// follows describes the data.
std::string_view without_leading_link(std::string_view description);

std::optional<core::Dataset> opendatasoft_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_opendatasoft_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_opendatasoft(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
