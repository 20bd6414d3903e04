/*
 * Checks search_deadline: a zero timeout gives no deadline, an ordinary timeout comes back as that
 * many seconds, and UINT64_MAX is capped to a positive value.
 */
#include "engine/search_args.h"

#include <gtest/gtest.h>

namespace quorvane::engine {
namespace {

TEST(SearchDeadline, ZeroWaitsForAllAndHugeValuesAreCapped) {
  Search search;
  search.timeout = 0;
  EXPECT_EQ(search_deadline(search), std::nullopt);
  search.timeout = 20;
  EXPECT_EQ(search_deadline(search), std::chrono::seconds(20));
  // UINT64_MAX seconds is more than a steady_clock duration can hold, so only a capped value is
  // usable.
  search.timeout = UINT64_MAX;
  auto capped = search_deadline(search);
  ASSERT_TRUE(capped);
  EXPECT_GT(capped->count(), 0);
  // Adding it to a clock reading stays in range.
  auto later = std::chrono::steady_clock::now() + *capped;
  EXPECT_GT(later, std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace quorvane::engine
