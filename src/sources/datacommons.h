#pragma once

// Data Commons: its resolver maps the query to statistical variables, each linked to its page in
// the Data Commons browser. Needs DATACOMMONS_API_KEY.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view datacommons_api_host = "https://api.datacommons.org";
inline constexpr std::string_view datacommons_web_host = "https://datacommons.org";

// The key goes in a credential header, so it is never sent on to another host.
core::FetchRequest datacommons_request(std::shared_ptr<core::HttpAgent> agent, const core::Credential& key,
                                       std::string_view query);

// A candidate that is a statistical variable as a record; none for any other candidate.
std::optional<core::Dataset> datacommons_item_to_dataset(const nlohmann::json& candidate);

// The candidates of the first entity.
SourceAnswer read_datacommons_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_datacommons(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources
