#pragma once

// OpenML's list of active datasets, downloaded whole and searched on this side. A dataset has
// many versions under one name; the catalogue keeps the latest.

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

inline constexpr std::string_view openml_host = "https://www.openml.org";

// The whole list of active datasets, at most 20000.
core::FetchRequest openml_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> openml_item_to_dataset(const nlohmann::json& item);

// One record per dataset name, that of its highest version, at the place of the name's first entry.
SourceAnswer read_openml_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one entry of the list at a time.
SourceAnswer stream_openml_catalog(const StreamedAnswer& answer);

SourceAnswer list_openml(const core::SourceContext& context);

}  // namespace quorvane::sources
