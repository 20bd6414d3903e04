#pragma once

// Detached worker threads that share one list of tasks: as many run at once as the machine allows,
// and each takes the next task when it has finished one, so a task never waits for a thread of its
// own that the system may refuse.

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/failure.h"

namespace quorvane::engine {

// Starts `work` on a new detached thread; false when the system refuses the thread, in which case
// `work` has been dropped unrun. Searches use spawn_detached; tests refuse threads at will.
using Spawner = std::function<bool(std::function<void()>)>;

// Starts `work` on a detached thread with a 2 MiB stack; nothing it throws escapes the thread.
bool spawn_detached(std::function<void()> work);

// Why the system refused a thread: its stack needs address space as well as a place under the limit
// on processes, and both are refused alike.
core::MachineResource refused_thread_cause();

// How many threads took the tasks, and which of this machine's limits held them below one a task,
// if one did: the descriptors or the address space left (core::share_machine), or the threads the
// system would start.
struct WorkersStarted {
  std::size_t threads = 0;
  std::optional<core::MachineResource> bound;
};

// Runs every task on detached threads made by `spawn`: at most one a task, at most `most`, and no
// more than the descriptors and the address space left can serve while each asks a source. Threads
// are started until that many run or the system refuses one; those that run take the tasks in order,
// each the next one left when it has finished one, until none is left or `stop` is set. A task that
// throws is dropped and its thread goes on. Every task is destroyed once run or passed over, when the
// last thread ends. With no thread started, no task runs and all are destroyed before it returns.
WorkersStarted run_on_workers(std::vector<std::function<void()>> tasks, const Spawner& spawn,
                              std::shared_ptr<const std::atomic<bool>> stop = nullptr,
                              std::size_t most = std::numeric_limits<std::size_t>::max());

}  // namespace quorvane::engine
