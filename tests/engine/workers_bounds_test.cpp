// A worker thread's boundary under a real address-space limit: the allocator, which sanitizers
// replace, must be the ordinary one, so this test is built into a program of its own in an ordinary
// build and left out under the sanitizers.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/answer_memory.h"
#include "core/memory_reserve.h"
#include "engine/workers.h"
#include "support/forked_child.h"
#include "support/gate.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::engine {
namespace {

using nlohmann::json;

// Nested values a worker's work holds until the thread drops it; destroying nested JSON allocates.
struct Held {
  json values;
  testing::Gate& gate;

  Held(json held, testing::Gate& done) : values(std::move(held)), gate(done) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    values = nullptr;
    gate.finished();
  }
};

// Work that took every block the allocator had left is dropped by its thread, past the point where
// it could report anything: what the work held still goes, from the reserve, instead of ending the
// process; without the reserve it ends it (so the fixture provokes the fault).
TEST(Workers, WorkDroppedWithNoMemoryLeftEndsNothing) {
  constexpr std::size_t headroom = std::size_t{8} << 20;
  json nested = json::array();
  for (int i = 0; i < 4096; ++i) nested.push_back(json::array({i, {{"k", i}}}));
  for (const bool reserve : {true, false}) {
    SCOPED_TRACE(reserve ? "reserve held" : "no reserve");
    const int status = testing::run_in_child_within(headroom, [&] {
      testing::start_as_the_program(reserve);
      testing::AllocatorDrain drain;
      testing::Gate done;
      // The work keeps the values until its thread drops it.
      auto work = [&drain, held = std::make_shared<Held>(std::move(nested), done)] { drain.take_all(); };
      if (!spawn_detached(std::move(work))) return 1;
      done.await_finished(1);
      return 0;
    });
    EXPECT_EQ(status, reserve ? 0 : -1) << "1: no thread; -1: ended by a signal";
  }
}

}  // namespace
}  // namespace quorvane::engine

#endif
