#include "core/machine_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

namespace quorvane::core {
namespace {

TEST(ShareDescriptors, WorkersAndIdleConnectionsShareWhatTheLimitLeaves) {
  struct Case {
    std::size_t limit, open, workers, connections;
  };
  // 71 workers and 128 idle connections wanted; 16 descriptors are kept for the starting thread.
  const Case cases[] = {
      {1'048'576, 5, 71, 128},  // an ordinary limit holds everything
      {64, 4, 2, 22},           // 44 left: 22 for workers of 8 each, 22 for connections
      {128, 4, 6, 54},         {1024, 4, 62, 128}, {32, 4, 1, 6},  // no room for a whole worker: still one at a time
      {10, 30, 1, 1},  // more open than the limit (it was lowered after they opened)
  };
  for (const auto& c : cases) {
    const DescriptorShares shares = share_descriptors(71, 128, c.limit, c.open);
    EXPECT_EQ(shares.workers, c.workers) << "limit " << c.limit << ", " << c.open << " open";
    EXPECT_EQ(shares.connections, c.connections) << "limit " << c.limit << ", " << c.open << " open";
  }
  EXPECT_EQ(share_descriptors(3, 128, 1024, 4).workers, 3u) << "never more than wanted";
  EXPECT_EQ(share_descriptors(0, 0, 1024, 4).workers, 1u);
}

TEST(RaiseDescriptorLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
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

TEST(RefusedResource, MarkedOnTheThreadThatMetItAndClearedOnceTaken) {
  EXPECT_FALSE(take_refused_resource());
  note_refused_resource();
  bool elsewhere = true;
  std::thread([&] { elsewhere = take_refused_resource(); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(take_refused_resource());
  EXPECT_FALSE(take_refused_resource());
}

}  // namespace
}  // namespace quorvane::core
