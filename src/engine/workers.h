#pragma once

// Detached worker threads that share one list of tasks: as many run at once as the machine allows,
// and each takes the next task when it has finished one, so a task never waits for a thread of its
// own that the system may refuse.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane::engine {

// Starts `work` on a new detached thread; false when the system refuses the thread, in which case
// `work` has been dropped unrun. Searches use spawn_detached; tests refuse threads at will.
using Spawner = std::function<bool(std::function<void()>)>;

// Starts `work` on a detached thread with a 2 MiB stack; nothing it throws escapes the thread.
bool spawn_detached(std::function<void()> work);

// Runs every task on at most `width` detached threads made by `spawn`. Threads are started until
// `width` run or the system refuses one; those that run take the tasks in order, each the next one
// left when it has finished one, until none is left or `stop` is set. A task that throws is dropped
// and its thread goes on. Every task is destroyed once run or passed over, when the last thread ends.
// Returns the number of threads started; with none, no task runs and all are destroyed before it
// returns.
std::size_t run_on_workers(std::vector<std::function<void()>> tasks, std::size_t width, const Spawner& spawn,
                           std::shared_ptr<const std::atomic<bool>> stop = nullptr);

}  // namespace quorvane::engine
