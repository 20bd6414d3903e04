// The reserve under a real address-space limit: the allocator, which sanitizers replace, must be
// the ordinary one, so these tests are built into a program of their own in an ordinary build and
// left out under the sanitizers.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/answer_memory.h"
#include "core/memory_reserve.h"
#include "support/forked_child.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::core {
namespace {

using nlohmann::json;

// Room for the reserve and a copy of the nested values; all of it is taken before the fault.
constexpr std::size_t headroom = std::size_t{8} << 20;

// Values nested inside the list, as in an answer or a request body: a JSON value frees them
// through a list of its own, which it allocates.
json nested_values() {
  json values = json::array();
  for (int i = 0; i < 4096; ++i) values.push_back(json::array({i, {{"k", i}}}));
  return values;
}

enum class Dies { Unwinding, InNoThrowScope, Plainly, PlainlyAfterARefusal };

// Refused whatever the reserve gives: more than all of it.
void refused_allocation() { std::vector<char> refused(std::size_t{64} << 20); }

// A nested value destroyed once nothing can be allocated: 0 when the child goes on, 1 when an
// allocation that should have been refused was made.
int destroy_drained(json& nested, Dies dies) {
  testing::AllocatorDrain drain;
  drain.take_all();
  try {
    if (dies == Dies::PlainlyAfterARefusal) {
      try {
        refused_allocation();
        return 1;
      } catch (const std::bad_alloc&) {
      }
      // What the spent piece gave back is taken too.
      drain.take_all();
    }
    std::optional<NoThrowScope> scope;
    if (dies == Dies::InNoThrowScope) scope.emplace();
    json doomed = std::move(nested);
    if (dies == Dies::Unwinding) {
      refused_allocation();
      return 1;
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// A destructor that allocates while the exception of a refused allocation unwinds, or at a thread's
// boundary, or as the first refusal since the reserve was whole, gets its memory from the reserve
// instead of ending the process; one that throws after the reserve was spent outside unwinding still
// ends it, and without the reserve the first case does too (so the fixture provokes the fault).
TEST(MemoryReserve, DestructorsThatMayNotThrowGetTheirMemory) {
  struct Case {
    const char* name;
    bool reserve;
    Dies dies;
    int status;  // -1: ended by a signal
  };
  const Case cases[] = {
      {"unwinding, reserve held", true, Dies::Unwinding, 0},
      {"unwinding, no reserve", false, Dies::Unwinding, -1},
      {"at a thread's boundary, reserve held", true, Dies::InNoThrowScope, 0},
      {"outside unwinding, the first refusal since the reserve was whole", true, Dies::Plainly, 0},
      {"outside unwinding, after a refusal spent a piece", true, Dies::PlainlyAfterARefusal, -1},
  };
  json nested = nested_values();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = testing::run_in_child_within(headroom, [&] {
      if (c.status != 0) testing::quiet_child_errors();
      testing::start_as_the_program(c.reserve);
      return destroy_drained(nested, c.dies);
    });
    EXPECT_EQ(status, c.status) << "1: the allocation was not refused; -1: ended by a signal";
  }
}

// Refilled after each failure, the reserve covers failure after failure; spent and never refilled,
// it runs out.
TEST(MemoryReserve, ARefilledReserveCoversEveryLaterFailure) {
  // More failures than the reserve has pieces.
  constexpr int rounds = 8;
  json nested = nested_values();
  for (const bool refill : {true, false}) {
    SCOPED_TRACE(refill ? "refilled" : "never refilled");
    const int status = testing::run_in_child_within(headroom, [&] {
      if (!refill) testing::quiet_child_errors();
      testing::start_as_the_program(true);
      for (int round = 0; round < rounds; ++round) {
        json copy = nested;
        if (destroy_drained(copy, Dies::Unwinding) != 0) return 1;
        if (refill) refill_memory_reserve();
      }
      return 0;
    });
    EXPECT_EQ(status, refill ? 0 : -1);
  }
}

}  // namespace
}  // namespace quorvane::core

#endif
