#pragma once

// The Registry of Open Data on AWS lists every dataset on its home page; the page is cut into
// records at fixed markers of its markup, without a document tree.

#include <memory>
#include <optional>
#include <string_view>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view aws_registry_host = "https://registry.opendata.aws";

core::FetchRequest aws_request(std::shared_ptr<core::HttpAgent> agent);

// The record of one block of the page, from just after its `<div id="` on; none for a block that
// is not a dataset with a heading link.
std::optional<core::Dataset> aws_block_to_dataset(std::string_view block);

// Every dataset block of the home page; Shape when there is none.
SourceAnswer read_aws_catalog(std::string_view page);

SourceAnswer list_aws(const core::SourceContext& context);

}  // namespace quorvane::sources
