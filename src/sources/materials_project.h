#pragma once

// Materials Project: the MPContribs projects, downloaded as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view mpcontribs_api_host = "https://contribs-api.materialsproject.org";
inline constexpr std::string_view mpcontribs_page_host = "https://contribs.materialsproject.org";

core::FetchRequest materials_project_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> materials_project_item_to_dataset(const nlohmann::json& item);

// Never fails: a missing list is an empty catalogue.
SourceAnswer read_materials_project_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_materials_project_catalog(const StreamedAnswer& answer);

SourceAnswer list_materials_project(const core::SourceContext& context);

}  // namespace quorvane::sources
