#pragma once

// PhysioNet: the latest version of every published project that is data, as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view physionet_host = "https://physionet.org";

core::FetchRequest physionet_request(std::shared_ptr<core::HttpAgent> agent);

// None for an older version, a model or software, or a project without slug, version or title.
std::optional<core::Dataset> physionet_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_physionet_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_physionet_catalog(const StreamedAnswer& answer);

SourceAnswer list_physionet(const core::SourceContext& context);

}  // namespace quorvane::sources
