#pragma once

// Every chosen source asked at once: one detached worker thread per source (as many as the machine
// allows; the rest of the sources wait for a worker that has finished), their outcomes collected from
// one channel until all have answered or the deadline has passed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/fanout_progress.h"
#include "core/result.h"
#include "core/run_context.h"
#include "engine/runner.h"
#include "engine/workers.h"

namespace quorvane::engine {

// What each worker thread runs with its job; run_source in a real search.
using SourceWorker = std::function<void(SourceJob)>;

// One outcome per source of `params`, in their order. A source that has not reported by the deadline
// is StillRunning and its worker is abandoned (it keeps its own references to the context, the
// parameters and the display, so it may run on safely); a worker that ended without reporting is
// reported as a crashed adapter. Without a deadline it waits for every worker. Fails only when the
// system refuses every worker thread, so that no source could be asked at all.
using Outcomes = core::Result<std::vector<SourceOutcome>, core::Error>;
Outcomes run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                     std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                     std::optional<std::chrono::seconds> deadline);

// The same with the work of each source given, and the threads made by `spawn`.
Outcomes run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                     std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                     std::optional<std::chrono::seconds> deadline, SourceWorker worker,
                     const Spawner& spawn = spawn_detached);

// The run error when the system started no worker thread at all.
core::Error no_worker_error();

}  // namespace quorvane::engine
