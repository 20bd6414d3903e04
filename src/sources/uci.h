#pragma once

// The UCI Machine Learning Repository's list of datasets, downloaded whole and searched on this
// side. The list gives names and ids only.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view uci_host = "https://archive.ics.uci.edu";

core::FetchRequest uci_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> uci_item_to_dataset(const nlohmann::json& item);

// Every usable entry of the list; an answer without one is an empty catalogue, which the download
// reports.
SourceAnswer read_uci_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_uci_catalog(const StreamedAnswer& answer);

SourceAnswer list_uci(const core::SourceContext& context);

}  // namespace quorvane::sources
