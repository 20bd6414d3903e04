#pragma once

// One catalogue download of `cache warm`: the source's whole catalogue fetched and stored, whatever
// the age of the copy on disk.

#include <cstdint>
#include <variant>

#include "core/error.h"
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

// Why a job stored no new catalogue: the download failed, or the system refused to store what was
// downloaded (the write's error, with the system's reason).
using CatalogJobFailure = std::variant<core::FailureKind, core::Error>;

// The number of records stored, or why none were.
using CatalogJobAnswer = core::Result<std::uint64_t, CatalogJobFailure>;

// Downloads the source's catalogue whatever the age of the stored copy and stores it; a failed
// download or store leaves the stored copy as it was. A live row stores nothing and answers 0. The
// shared bar advances by one in every case. Exceptions are left to the thread that runs the job.
CatalogJobAnswer refresh_catalog_job(CatalogJob job);

}  // namespace quorvane::engine
