/*
 * Tests the shared memory pool that answers are charged against. An AnswerCharge takes bytes from
 * a MemoryPool, settles to a new held amount, and releases its bytes back to the pool.
 * grow_within() reserves room for a string's growth through a charge and under a size cap.
 * GzipDecoder charges its output to a charge, so several decoders drawing on one pool are limited
 * together.
 */
#include "core/answer_memory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/gzip.h"

namespace quorvane::core {
namespace {

// Trace with a limit of 100: a takes 60, and b's 41 would make 101, so it is refused and b holds
// 0. b's 40 fills the pool exactly. Settling a to 10 frees 50, which b then takes. Settling a to
// 11 needs one byte more than the pool has, so a stays at 10.
TEST(MemoryPool, GivesUpToItsLimitAndNoMore) {
  MemoryPool pool(100);
  AnswerCharge a(pool, 0);
  AnswerCharge b(pool, 0);
  EXPECT_TRUE(a.take(60));
  EXPECT_FALSE(b.take(41));
  EXPECT_EQ(b.held(), 0u);
  EXPECT_TRUE(b.take(40));
  EXPECT_FALSE(b.take(1));
  EXPECT_TRUE(a.settle(10));  // giving back always works
  EXPECT_TRUE(b.take(50));
  EXPECT_FALSE(a.settle(11));
  EXPECT_EQ(a.held(), 10u);
  {
    AnswerCharge ended(pool, 0);
    // A request of SIZE_MAX is refused rather than wrapping the pool's count.
    EXPECT_FALSE(ended.take(SIZE_MAX));
  }
  a.release();
  b.release();
  EXPECT_EQ(pool.in_use(), 0u);
}

// A small answer is served even from a spent pool; past its first bytes the limit holds again.
TEST(MemoryPool, SmallAnswersAreServedFromASpentPool) {
  MemoryPool pool(100);
  AnswerCharge huge(pool, 0);
  ASSERT_TRUE(huge.take(100));
  // The second argument lets this charge take its first 30 bytes even from a full pool. The pool
  // therefore reaches 130, and the 31st byte is refused.
  AnswerCharge small(pool, 30);
  EXPECT_TRUE(small.take(20));
  EXPECT_TRUE(small.take(10));
  EXPECT_FALSE(small.take(1));
  EXPECT_EQ(pool.in_use(), 130u);
  small.release();
  huge.release();
  EXPECT_EQ(pool.in_use(), 0u);
}

TEST(GrowWithin, StaysUnderTheCapAndChargesWhatItHolds) {
  // The pool is unlimited, so only the cap can stop the growth.
  MemoryPool pool(SIZE_MAX);
  AnswerCharge charge(pool);
  std::string text;
  const std::size_t cap = 1'000'000;
  const std::string piece(4096, 'x');
  while (grow_within(text, piece.size(), cap, charge) == Growth::Ok) text += piece;
  EXPECT_LE(text.capacity(), cap);
  EXPECT_GT(text.size() + piece.size(), cap);
  // Growing by half, the buffer is never much larger than what it holds.
  EXPECT_LE(charge.held(), cap);
  // The charge follows the string's capacity to within 15 bytes, so it counts what the buffer
  // holds, not just its size.
  EXPECT_GE(charge.held() + 15, text.capacity());
  EXPECT_EQ(grow_within(text, piece.size(), cap, charge), Growth::OverCap);
}

TEST(GrowWithin, RefusesWhatThePoolCannotGive) {
  MemoryPool pool(100'000);
  AnswerCharge other(pool, 0);
  // Another charge holds 90,000 of the 100,000 bytes, leaving 10,000 for this one.
  ASSERT_TRUE(other.take(90'000));
  AnswerCharge charge(pool, 0);
  std::string text;
  EXPECT_EQ(grow_within(text, 5'000, 1 << 20, charge), Growth::Ok);
  text.append(5'000, 'x');
  // The refusal leaves the string as it was.
  EXPECT_EQ(grow_within(text, 6'000, 1 << 20, charge), Growth::OverPool);
  EXPECT_EQ(text.size(), 5'000u);
}

// Several bombs decoded at once share one pool: together they fail, though each is under its cap.
TEST(GzipDecoder, DrawsItsOutputFromTheSharedPool) {
  // A 4 MiB pool with two decoders each capped at 4 MiB. Each decoder's 2 MiB output fits its own
  // cap, but the first decoder's charge still holds its bytes while the second decodes, so the
  // second is refused by the pool.
  MemoryPool pool(4 << 20);
  std::string zeros(std::size_t{2} << 20, '\0');
  std::string packed;
  // compressBound() plus a margin leaves room for the gzip header and trailer.
  uLongf size = compressBound(static_cast<uLong>(zeros.size())) + 64;
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip wrapper rather than a zlib one.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  packed.resize(size);
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);

  AnswerCharge first_charge(pool, 0);
  AnswerCharge second_charge(pool, 0);
  GzipDecoder first(std::size_t{4} << 20, &first_charge);
  GzipDecoder second(std::size_t{4} << 20, &second_charge);
  std::string first_out;
  std::string second_out;
  EXPECT_TRUE(first.feed(packed, first_out)) << first.error();
  EXPECT_FALSE(second.feed(packed, second_out));
  EXPECT_TRUE(second.over_limit());
  EXPECT_NE(second.error().find("would hold more than"), std::string::npos) << second.error();
  EXPECT_LE(pool.in_use(), pool.limit());
}

}  // namespace
}  // namespace quorvane::core
