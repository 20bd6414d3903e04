#pragma once

// Every chosen source asked at once: one detached worker thread per source, their outcomes collected
// from one channel until all have answered or the deadline has passed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/fanout_progress.h"
#include "core/run_context.h"
#include "engine/runner.h"

namespace quorvane::engine {

// What each worker thread runs with its job; run_source in a real search.
using SourceWorker = std::function<void(SourceJob)>;

// One outcome per source of `params`, in their order. A source that has not reported by the deadline
// is StillRunning and its worker is abandoned (it keeps its own references to the context, the
// parameters and the display, so it may run on safely); a worker that ended without reporting is
// reported as a crashed adapter. Without a deadline it waits for every worker.
std::vector<SourceOutcome> run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                                       std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                                       std::optional<std::chrono::seconds> deadline);

// The same with the work of each thread given.
std::vector<SourceOutcome> run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                                       std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                                       std::optional<std::chrono::seconds> deadline, SourceWorker worker);

// Starts `work` on a detached thread with a 2 MiB stack; nothing it throws escapes the thread.
// False when the system would not start the thread, in which case `work` has been dropped unrun.
bool spawn_detached(std::function<void()> work);

}  // namespace quorvane::engine
