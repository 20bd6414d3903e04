#pragma once

// The TensorFlow Datasets catalogue: its overview page lists every dataset by name under the
// sections it belongs to; the page is cut at fixed markers of its markup, without a document tree.

#include <memory>
#include <string_view>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view tfds_host = "https://www.tensorflow.org";

core::FetchRequest tfds_request(std::shared_ptr<core::HttpAgent> agent);

// One record per dataset name of the all-datasets listing, in order of first appearance, its
// sections as the description; Shape when the listing is missing or names nothing.
SourceAnswer read_tfds_catalog(std::string_view page);

SourceAnswer list_tfds(const core::SourceContext& context);

}  // namespace quorvane::sources
