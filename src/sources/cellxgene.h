#pragma once

// CZ CELLxGENE: every public collection of the curation API, downloaded as one catalogue.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view cellxgene_collections =
    "https://api.cellxgene.cziscience.com/curation/v1/collections";

core::FetchRequest cellxgene_request(std::shared_ptr<core::HttpAgent> agent);

std::optional<core::Dataset> cellxgene_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_cellxgene_catalog(const nlohmann::json& answer);
// The same read as the answer streams in, one element of the list at a time.
SourceAnswer stream_cellxgene_catalog(const StreamedAnswer& answer);

SourceAnswer list_cellxgene(const core::SourceContext& context);

}  // namespace quorvane::sources
