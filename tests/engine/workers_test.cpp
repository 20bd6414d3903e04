/*
 * Tests the thread helpers: spawn_detached runs work on a detached thread and keeps a thrown
 * exception inside it, and run_on_workers spreads tasks over at most width threads made by the
 * given spawner, runs each task once, starts no task after the stop flag is set, and with no
 * thread drops the tasks at once. State the threads touch sits behind shared pointers, since a
 * detached thread can outlive the test's locals. A Gate is awaited for the number of finished()
 * calls expected.
 */
#include "engine/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/gate.h"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;

using Ended = testing::Gate;

TEST(SpawnDetached, NothingThrownEscapesTheThread) {
  auto ended = std::make_shared<Ended>();
  // The exception thrown after finished() must stay inside the thread; an exception leaving a
  // thread's function ends the process.
  ASSERT_TRUE(spawn_detached([ended] {
    ended->finished();
    throw std::logic_error("contained");
  }));
  ended->await_finished(1);
}

TEST(RunOnWorkers, NoMoreTasksRunAtOnceThanThreadsAndEachRunsOnce) {
  for (std::size_t width : {1u, 2u, 5u, 20u}) {
    SCOPED_TRACE(width);
    auto ended = std::make_shared<Ended>();
    auto running = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    auto runs = std::make_shared<std::vector<std::atomic<int>>>(12);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < 12; ++i) {
      tasks.emplace_back([=] {
        const int now = ++*running;
        int seen = most->load();
        // Raises most to now unless it is already higher; a failed compare_exchange_weak reloads
        // seen.
        while (now > seen && !most->compare_exchange_weak(seen, now)) {
        }
        // Holds each task long enough that tasks on different threads overlap.
        std::this_thread::sleep_for(5ms);
        ++(*runs)[i];
        --*running;
        ended->finished();
      });
    }
    // The count of threads is capped by the count of tasks: width 20 gives 12.
    EXPECT_EQ(run_on_workers(std::move(tasks), spawn_detached, nullptr, width).threads,
              std::min<std::size_t>(width, 12));
    ended->await_finished(12);
    EXPECT_LE(most->load(), static_cast<int>(width));
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ((*runs)[i].load(), 1) << i;
  }
}

TEST(RunOnWorkers, WithoutAnyThreadNothingRunsAndTheTasksAreGoneAtOnce) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watched = held;
  std::atomic<int> runs = 0;
  std::vector<std::function<void()>> tasks;
  tasks.emplace_back([held = std::move(held), &runs] { ++runs; });
  const Spawner refuse = [](std::function<void()>) { return false; };
  EXPECT_EQ(run_on_workers(std::move(tasks), refuse).threads, 0u);
  EXPECT_EQ(runs.load(), 0);
  // The task and its captured pointer are destroyed before run_on_workers returns.
  EXPECT_TRUE(watched.expired());
}

TEST(RunOnWorkers, OnceStoppedNoFurtherTaskStarts) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<Ended>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.emplace_back([=] {
      ++*runs;
      stop->store(true);
    });
  }
  // The thread ends once it stops taking tasks; its own wrapper says when.
  const Spawner counted = [ended](std::function<void()> work) {
    return spawn_detached([work = std::move(work), ended]() mutable {
      work();
      ended->finished();
    });
  };
  // The first task sets stop, so the single thread takes no second task and runs stays 1.
  EXPECT_EQ(run_on_workers(std::move(tasks), counted, stop, 1).threads, 1u);
  ended->await_finished(1);
  EXPECT_EQ(runs->load(), 1);
}

}  // namespace
}  // namespace quorvane::engine
