/*
 * Checks LargePageBlock. Blocks of any size, zero included, come back zero-filled and writable to
 * their last byte, and blocks from half a large page upward start on a 2 MiB boundary. Moving, by
 * construction or by assignment, hands the same pointer over and leaves the source holding null.
 */
#include "core/large_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quorvane::core {
namespace {

// 2 << 20 is 2,097,152 bytes, one 2 MiB large page.
constexpr std::size_t large_page = std::size_t{2} << 20;

// The fold lays its arrays out in these blocks and relies on them being zero (an empty index) and
// writable to the last byte it asked for.
TEST(LargePageBlock, ZeroFilledAndWritableToTheEnd) {
  // Sizes on both sides of half a page, one page and several pages, where a rounding slip would
  // show.
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, large_page / 2 - 1, large_page / 2,
                                  large_page - 1, large_page, large_page + 1, 3 * large_page + 12345}) {
    SCOPED_TRACE(bytes);
    LargePageBlock block(bytes);
    ASSERT_NE(block.data(), nullptr);
    std::byte* data = block.data();
    EXPECT_TRUE(std::all_of(data, data + bytes, [](std::byte b) { return b == std::byte{0}; }));
    // Writing every byte up to bytes proves the whole requested length is mapped and writable.
    std::fill(data, data + bytes, std::byte{0x5A});
  }
}

TEST(LargePageBlock, LargeBlocksStartOnALargePage) {
  // Half a page and larger are expected aligned to a large page, even when the size is not a whole
  // number of pages.
  for (const std::size_t bytes : {large_page / 2, large_page, large_page + 1, 5 * large_page - 4096}) {
    SCOPED_TRACE(bytes);
    const LargePageBlock block(bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % large_page, 0U);
  }
}

TEST(LargePageBlock, MovingHandsOverTheMemory) {
  for (const std::size_t bytes : {std::size_t{64}, 2 * large_page}) {
    SCOPED_TRACE(bytes);
    LargePageBlock first(bytes);
    std::byte* data = first.data();
    data[bytes - 1] = std::byte{7};
    LargePageBlock second(std::move(first));
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(second.data(), data);
    LargePageBlock third(bytes);
    // Assignment onto a block that already holds its own memory, not only onto an empty one.
    third = std::move(second);
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(third.data(), data);
    EXPECT_EQ(third.data()[bytes - 1], std::byte{7});
  }
}

}  // namespace
}  // namespace quorvane::core
