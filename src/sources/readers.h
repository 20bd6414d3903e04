#pragma once

// From a registry row's kind to the code that reads that source: per query for live adapters and
// family readers, whole for listed, STAC and SDMX catalogues.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dataset.h"
#include "core/failure.h"
#include "sources/source.h"

namespace quorvane::sources {

// The answer for a row of a kind that is asked per query: it has no catalogue to download.
struct NoCatalog {
  bool operator==(const NoCatalog&) const = default;
};

// What one download gives: the whole catalogue in reading order (never empty), why there is none,
// or that the row's kind has none.
using CatalogDownload = std::variant<std::vector<core::Dataset>, core::FailureKind, NoCatalog>;

// A catalogue as read, as a download: an empty one is a Shape failure.
CatalogDownload catalog_download(SourceAnswer read);

// Downloads the catalogue of a Listed, Stac or Sdmx row; any other kind answers NoCatalog at once,
// without a request. Keeps no shared state: safe on many threads at once. Here and in
// ask_per_query, a reading that runs out of memory is this machine's failure and says so.
CatalogDownload fetch_catalog(const SourceKind& kind, const core::SourceContext& context);

// Asks a live or family row once. A catalogue row is searched on disk, never per query: asking one
// here is a Shape failure, without a request.
SourceAnswer ask_per_query(const SourceKind& kind, const core::SourceContext& context, std::string_view query,
                           std::uint64_t limit);

}  // namespace quorvane::sources
