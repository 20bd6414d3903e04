#pragma once

// One catalogue download of `cache warm`: the source's whole catalogue fetched and stored, whatever
// the age of the copy on disk.

#include <cstdint>

#include "core/failure.h"
#include "core/fanout_progress.h"
#include "core/result.h"
#include "core/run_context.h"
#include "sources/registry.h"

namespace quorvane::engine {

// One job of `cache warm`. The context is shared by all jobs of the run; the job owns its progress
// handle and gives it up when it ends.
struct CatalogJob {
  const sources::SourceSpec& source;
  const core::SourceContext& context;
  core::ProgressHandle progress;
};

// The number of records stored, or why the download failed.
using CatalogJobAnswer = core::Result<std::uint64_t, core::FailureKind>;

// Downloads the source's catalogue whatever the age of the stored copy and stores it; a failed
// download leaves the stored copy as it was. A live row stores nothing and answers 0. The shared
// bar advances by one in every case. Exceptions are left to the thread that runs the job.
CatalogJobAnswer refresh_catalog_job(CatalogJob job);

}  // namespace quorvane::engine
