#pragma once

// Detached worker threads that share one list of tasks: as many run at once as the machine allows,
// and each takes the next task when it has finished one, so a task never waits for a thread of its
// own that the system may refuse.

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace quorvane::engine {

// Starts `work` on a new detached thread; false when the system refuses the thread, in which case
// `work` has been dropped unrun. Searches use spawn_detached; tests refuse threads at will.
using Spawner = std::function<bool(std::function<void()>)>;

// Starts `work` on a detached thread with a 2 MiB stack; nothing it throws escapes the thread.
bool spawn_detached(std::function<void()> work);

// Runs every task on detached threads made by `spawn`: at most one a task, at most `most`, and no
// more than the descriptors left under the soft limit can serve (each task may hold a connection and
// a cache file). Threads are started until that many run or the system refuses one; those that run
// take the tasks in order, each the next one left when it has finished one, until none is left or
// `stop` is set. A task that throws is dropped and its thread goes on. Every task is destroyed once
// run or passed over, when the last thread ends. Returns the number of threads started; with none, no
// task runs and all are destroyed before it returns.
std::size_t run_on_workers(std::vector<std::function<void()>> tasks, const Spawner& spawn,
                           std::shared_ptr<const std::atomic<bool>> stop = nullptr,
                           std::size_t most = std::numeric_limits<std::size_t>::max());

}  // namespace quorvane::engine
