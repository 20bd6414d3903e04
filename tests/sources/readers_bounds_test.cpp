// A source that runs out of memory under a real address-space limit: the allocator, which
// sanitizers replace, must be the ordinary one, so this test is built into a program of its own in
// an ordinary build and left out under the sanitizers.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/answer_memory.h"
#include "core/credentials.h"
#include "core/http.h"
#include "core/memory_reserve.h"
#include "core/run_context.h"
#include "sources/readers.h"
#include "sources/synapse.h"
#include "support/forked_child.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::sources {
namespace {

// Synapse's search, whose sending finds no memory left: the JSON request body is destroyed while
// the refusal unwinds, and destroying nested JSON allocates.
SourceAnswer search_synapse_out_of_memory(const core::SourceContext& context, std::string_view query,
                                          std::uint64_t limit) {
  // Given back as the failure leaves this search, after the body is gone: the memory the search
  // held, which the reader has again once it catches the failure.
  testing::AllocatorDrain drain;
  const JsonExchange exchange = [&drain](core::FetchRequest) -> core::Result<nlohmann::json, core::FailureKind> {
    drain.take_all();
    // More than a piece of the reserve, which the first refusal may spend.
    std::vector<char> buffer(std::size_t{64} << 20);
    return core::fail(core::FailureKind::shape("the allocation was not refused"));
  };
  return search_synapse_with(exchange, context.agent, query, limit);
}

// Each time, the failure is reported as this machine's memory under its limit instead of ending the
// process, more times than one reserve could cover unless it is refilled; without the reserve the
// first time ends it (so the fixture provokes the fault).
TEST(SourceReaders, RunningOutOfMemoryWithARequestBodyHeldIsReportedEachTime) {
  constexpr std::size_t headroom = std::size_t{8} << 20;
  constexpr int rounds = 8;
  const std::shared_ptr<core::HttpAgent> agent;
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent, credentials, cache, false};
  for (const bool reserve : {true, false}) {
    SCOPED_TRACE(reserve ? "reserve held" : "no reserve");
    const int status = testing::run_in_child_within(headroom, [&] {
      testing::start_as_the_program(reserve);
      for (int round = 0; round < rounds; ++round) {
        const SourceAnswer answer =
            ask_per_query(kind::Live{search_synapse_out_of_memory}, context, "ocean temperature", 10);
        if (answer.ok()) return 1;
        const std::string said = answer.error().display();
        if (!core::is_machine_failure(answer.error())) return 2;
        if (!said.starts_with("this machine ran out of memory") || said.find("(ulimit -v ") == std::string::npos) {
          return 3;
        }
      }
      return 0;
    });
    EXPECT_EQ(status, reserve ? 0 : -1)
        << "1: answered; 2: not the machine's failure; 3: not said as memory under the limit; -1: ended by a signal";
  }
}

}  // namespace
}  // namespace quorvane::sources

#endif
