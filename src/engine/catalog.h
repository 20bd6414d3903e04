#pragma once

// Downloads of whole catalogues: a listed source's own catalogue function, a STAC collections
// listing read page by page, an SDMX dataflow listing. Searched later on disk, not per query.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dataset.h"
#include "core/failure.h"
#include "core/result.h"
#include "core/run_context.h"
#include "fanout_progress.h"
#include "sources/registry.h"

namespace quorvane::engine {

// Every request of a download has this deadline, against 15 s for queries and pages.
inline constexpr std::chrono::milliseconds catalog_deadline{90'000};
// A STAC listing is asked for this many collections per page, and for at most this many pages.
inline constexpr std::size_t stac_page_size = 1000;
inline constexpr std::size_t stac_page_limit = 50;

// The answer for a row of a kind that is asked per query: it has no catalogue to download.
struct NoCatalog {
  bool operator==(const NoCatalog&) const = default;
};

// What one download gives: the whole catalogue in reading order (never empty), why there is none,
// or that the row's kind has none.
using CatalogDownload = std::variant<std::vector<core::Dataset>, core::FailureKind, NoCatalog>;

// Downloads the catalogue of a Listed, Stac or Sdmx row; any other kind answers NoCatalog at once,
// without a request. Keeps no shared state: safe on many threads at once.
CatalogDownload fetch_catalog(const sources::SourceKind& kind, const core::SourceContext& context);

// Walks the elements of one page's "collections" array.
struct StacCollections {
  const nlohmann::json::array_t* elements = nullptr;
  const sources::StacConfig* config = nullptr;
  std::size_t next = 0;
};

// One step of the walk: the next collection that makes a record; nothing when the elements end.
// A collection without an id, or whose record fails the builder, is passed over.
std::optional<core::Dataset> read_stac_collection(StacCollections& scan);

// The href of the first link object whose "rel" is exactly the string "next" and that has an
// href; taken as it stands, never resolved against the page's own URL.
std::optional<std::string> stac_next_link(const nlohmann::json& page);

// A DOI carried by more than one record names none of them: it is removed from each. Records stay.
void drop_shared_dois(std::vector<core::Dataset>& catalog);

// One job of `cache warm`. The context is shared by all jobs of the run; the job owns its progress
// handle and gives it up when it ends.
struct CatalogJob {
  const sources::SourceSpec& source;
  const core::SourceContext& context;
  cli::ProgressHandle progress;
};

// The number of records stored, or why the download failed.
using CatalogJobAnswer = core::Result<std::uint64_t, core::FailureKind>;

// Downloads the source's catalogue whatever the age of the stored copy and stores it; a failed
// download leaves the stored copy as it was. A live row stores nothing and answers 0. The shared
// bar advances by one in every case. Exceptions are left to the thread that runs the job.
CatalogJobAnswer refresh_catalog_job(CatalogJob job);

}  // namespace quorvane::engine
