#include "engine/catalog_job.h"

#include <filesystem>
#include <span>
#include <utility>
#include <variant>

#include "core/cache_file.h"
#include "core/unix_time.h"
#include "sources/readers.h"

namespace quorvane::engine {
namespace {

// Stamped with the time after the download. Unlike a search, the warm run is asked to store the
// catalogue, so a failure to store it is its answer.
core::Status store_catalog(const std::filesystem::path& cache_dir, std::string_view source_id,
                           std::span<const core::Dataset> catalog) {
  return core::store_cache_entry(cache_dir, core::CacheKind::Catalogs, source_id,
                                 core::stored_seconds(core::unix_seconds_now()), catalog);
}

}  // namespace

CatalogJobAnswer refresh_catalog_job(CatalogJob job) {
  sources::CatalogDownload download = sources::fetch_catalog(job.source.kind, job.context);
  CatalogJobAnswer answer = std::uint64_t{0};
  if (auto* catalog = std::get_if<std::vector<core::Dataset>>(&download)) {
    if (core::Status stored = store_catalog(job.context.cache_dir, job.source.id, *catalog); stored) {
      answer = static_cast<std::uint64_t>(catalog->size());
    } else {
      answer = core::fail(std::move(stored).error());
    }
  } else if (auto* failure = std::get_if<core::FailureKind>(&download)) {
    answer = core::fail(std::move(*failure));
  }
  job.progress.advance();
  job.progress.release();
  return answer;
}

}  // namespace quorvane::engine
