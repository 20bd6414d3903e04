#pragma once

// The WHO Global Health Observatory: its indicator list, downloaded as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view who_api_host = "https://ghoapi.azureedge.net";

core::FetchRequest who_request(std::shared_ptr<core::HttpAgent> agent);

// An indicator as a record; none for the names that only point to another indicator.
std::optional<core::Dataset> who_item_to_dataset(const nlohmann::json& item);

// Every indicator of `value`; an answer without that list is an empty catalogue.
SourceAnswer read_who_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_who_catalog(const StreamedAnswer& answer);

SourceAnswer list_who(const core::SourceContext& context);

}  // namespace quorvane::sources
