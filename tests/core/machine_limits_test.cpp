/*
 * Tests how the machine is shared between workers and idle connections under the descriptor and
 * address-space limits. They also cover the note naming a limit as the shell sets it, the
 * classification of refused descriptors, and raising the soft descriptor limit. The tests that
 * lower RLIMIT_NOFILE put back the earlier limit before finishing.
 */
#include "core/machine_limits.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::core {
namespace {

// The rows imply 4 descriptors per worker, with each kept connection taking one of those the
// workers leave. With 42 descriptors, 10 workers use 40 and 2 connections remain. Memory allows 12
// workers at 12.5 workers' worth of address space and does not cut connections. With {40, 5
// workers' memory}, 5 workers leave 20 descriptors for 20 connections. bound names the limit only
// when it cuts the workers, and at least one worker is kept.
TEST(ShareMachine, WorkersFirstThenIdleConnectionsWithWhatTheWorkersLeave) {
  constexpr std::size_t worker = bytes_per_worker;
  constexpr std::size_t unbounded = SIZE_MAX;
  struct Case {
    const char* name;
    MachineRoom room;
    std::size_t workers, connections;
    std::optional<MachineResource> bound;
  };
  // 71 workers and 128 idle connections wanted.
  const Case cases[] = {
      {"no limit", {unbounded, unbounded}, 71, 128, std::nullopt},
      {"room for every worker and every connection", {71 * 4 + 200, unbounded}, 71, 128, std::nullopt},
      {"room for every worker, a few connections", {71 * 4 + 3, unbounded}, 71, 3, std::nullopt},
      {"ulimit -n 64: the workers take what they hold", {42, unbounded}, 10, 2, MachineResource::Descriptors},
      {"exactly one worker's descriptors", {4, unbounded}, 1, 0, MachineResource::Descriptors},
      {"ulimit -n 6: no room for a whole worker, still one, no connection kept",
       {2, unbounded},
       1,
       0,
       MachineResource::Descriptors},
      {"ulimit -v: the address space left", {unbounded, 12 * worker + worker / 2}, 12, 128, MachineResource::Memory},
      {"not a worker's address space left: still one", {unbounded, worker - 1}, 1, 128, MachineResource::Memory},
      {"the tighter of the two limits holds", {40, 5 * worker}, 5, 20, MachineResource::Memory},
      {"descriptors tighter than memory", {20, 100 * worker}, 5, 0, MachineResource::Descriptors},
      {"room for every worker in both", {71 * 4, 71 * worker}, 71, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row asks for 71 workers and 128 idle connections.
    const WorkerShares shares = share_machine(71, 128, c.room);
    EXPECT_EQ(shares.workers, c.workers);
    EXPECT_EQ(shares.connections, c.connections);
    EXPECT_EQ(shares.bound, c.bound);
  }
  // Ample room never raises the count above what was asked, and asking for zero still gives one
  // worker.
  EXPECT_EQ(share_machine(3, 128, {1024, unbounded}).workers, 3u) << "never more than wanted";
  EXPECT_EQ(share_machine(3, 128, {1024, unbounded}).bound, std::nullopt);
  EXPECT_EQ(share_machine(0, 0, {1024, unbounded}).workers, 1u);
}

TEST(LimitNote, NamesTheLimitAsTheShellSetsIt) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // 200, or the hard limit when that is lower, since the soft limit may not exceed it.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::string note = limit_note(MachineResource::Descriptors);
  const std::string refused = descriptors_refused(EMFILE).display();
  (void)setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(note, fmt::format(" (ulimit -n {})", lowered.rlim_cur));
  EXPECT_EQ(refused, "this machine would not open another connection: Too many open files" + note);
  // ENOBUFS counts as memory, EMFILE as descriptors.
  EXPECT_EQ(descriptors_refused(ENOBUFS).resource(), MachineResource::Memory);
  EXPECT_EQ(descriptors_refused(EMFILE).resource(), MachineResource::Descriptors);
}

TEST(RaiseDescriptorLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Lowering to 64 and raising again shows a change only when the hard limit sits well above 64.
  if (before.rlim_max < 128) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  (void)setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace quorvane::core
