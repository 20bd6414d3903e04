#include "engine/workers.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "core/machine_limits.h"
#include "core/memory_reserve.h"

namespace quorvane::engine {

namespace {

constexpr std::size_t worker_stack_bytes = 2 * 1024 * 1024;

extern "C" void* run_detached(void* raw) {
  // The thread owns its work from here on; it goes when the work is done, whatever happened.
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
  try {
    (*work)();
  } catch (...) {
    // The thread's boundary: nothing it does ends the process.
  }
  // What the work holds goes in destructors, which may not throw: memory they are refused comes
  // from the reserve.
  const core::NoThrowScope scope;
  work.reset();
  return nullptr;
}

// The tasks of one run, held by every thread that works on them.
struct TaskList {
  std::vector<std::function<void()>> tasks;
  std::atomic<std::size_t> next{0};
  std::shared_ptr<const std::atomic<bool>> stop;
};

void work_through(const std::shared_ptr<TaskList>& list) {
  for (;;) {
    if (list->stop && list->stop->load(std::memory_order_acquire)) return;
    const std::size_t at = list->next.fetch_add(1, std::memory_order_relaxed);
    if (at >= list->tasks.size()) return;
    // Each task is taken by one thread only, and leaves the list when done: what it holds (a
    // channel's sender among them) goes with it, not with the last thread.
    std::function<void()> task = std::move(list->tasks[at]);
    try {
      task();
    } catch (...) {
      // A task's fault ends that task, not the thread the others are waiting for.
    }
    {
      const core::NoThrowScope scope;
      task = nullptr;
    }
    // What the task held is gone, so a reserve its failure spent can be mapped again, wherever that
    // failure was caught.
    core::refill_memory_reserve();
  }
}

}  // namespace

bool spawn_detached(std::function<void()> work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  (void)pthread_attr_setstacksize(&attr, worker_stack_bytes);
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  std::function<void()>* owned = nullptr;
  try {
    owned = new std::function<void()>(std::move(work));
  } catch (...) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_t thread;
  int started = pthread_create(&thread, &attr, run_detached, owned);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    delete owned;
    return false;
  }
  return true;
}

core::MachineResource refused_thread_cause() {
  return core::machine_room().address_space < worker_stack_bytes + core::bytes_per_worker
             ? core::MachineResource::Memory
             : core::MachineResource::Threads;
}

WorkersStarted run_on_workers(std::vector<std::function<void()>> tasks, const Spawner& spawn,
                              std::shared_ptr<const std::atomic<bool>> stop, std::size_t most) {
  if (tasks.empty()) return {};
  auto list = std::make_shared<TaskList>();
  list->tasks = std::move(tasks);
  list->stop = std::move(stop);
  // Beyond what the descriptors and the address space allow, tasks wait for a thread rather than
  // fail for want of what the machine has.
  const std::size_t asked = std::min(most, list->tasks.size());
  const core::WorkerShares shares = core::share_machine(asked, 0);
  WorkersStarted started{0, shares.bound};
  while (started.threads < shares.workers) {
    bool spawned = false;
    try {
      spawned = spawn([list] { work_through(list); });
    } catch (...) {
    }
    if (!spawned) {
      if (started.threads < list->tasks.size()) started.bound = refused_thread_cause();
      break;
    }
    ++started.threads;
  }
  return started;
}

}  // namespace quorvane::engine
