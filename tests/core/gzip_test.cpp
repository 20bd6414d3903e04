/*
 * Tests the streaming gzip decoder. A local helper packs text with zlib, and decode feeds the
 * packed bytes in fixed-size pieces, stops at the first failed feed and ends with finish. The
 * cases cover arbitrary piece sizes, concatenated members, corrupt, truncated and non-gzip input,
 * and the decoded-size limit, which is inclusive.
 */
#include "core/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quorvane::core {
namespace {

std::string gzip(std::string_view text) {
  z_stream z{};
  // Window bits of 16 + MAX_WBITS make zlib write a gzip wrapper rather than a bare zlib stream.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the whole output, so the single Z_FINISH call completes in one
  // pass.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds the input in pieces of `step` bytes, as a socket would hand it over.
bool decode(GzipDecoder& decoder, std::string_view input, std::size_t step, std::string& out) {
  // substr clamps the last piece, so a step larger than the input sends it all at once. With empty
  // input only finish runs.
  for (std::size_t at = 0; at < input.size(); at += step) {
    if (!decoder.feed(input.substr(at, step), out)) return false;
  }
  return decoder.finish();
}

TEST(GzipDecoder, DecodesInAnyPieces) {
  std::string text;
  // The text is 188,890 bytes: 10 lines of 6, 90 of 7, 900 of 8, 9,000 of 9 and 10,000 of 10. That
  // is well under the limit of 1 << 20 = 1,048,576.
  for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i) + "\n";
  const std::string packed = gzip(text);
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, packed.size()}) {
    // Each step gets a fresh decoder, since a decoder keeps its stream state between feeds.
    GzipDecoder decoder(1 << 20);
    std::string out;
    EXPECT_TRUE(decode(decoder, packed, step, out)) << decoder.error();
    EXPECT_EQ(out, text) << "step " << step;
  }
}

TEST(GzipDecoder, ConcatenatedMembersAreOneStream) {
  GzipDecoder decoder(1 << 20);
  std::string out;
  // A step of 5 makes the pieces straddle the boundary between the two members.
  EXPECT_TRUE(decode(decoder, gzip("first ") + gzip("second"), 5, out)) << decoder.error();
  EXPECT_EQ(out, "first second");
}

TEST(GzipDecoder, Failures) {
  const std::string packed = gzip(std::string(100000, 'a'));
  struct Case {
    const char* name;
    std::string input;
    std::size_t limit;
    const char* error;
  };
  std::string corrupt = packed;
  // XOR flips two bytes in the middle, damaging the compressed data while the header stays intact.
  corrupt[packed.size() / 2] ^= 0x55;
  corrupt[packed.size() / 2 + 1] ^= 0x55;
  // Dropping the last 6 bytes cuts into the 8-byte gzip trailer. A limit of 99,999 is one byte
  // short of the 100,000 decoded bytes.
  const Case cases[] = {
      {"not gzip", "plain text, not gzip", 1 << 20, "corrupt gzip body"},
      {"truncated", packed.substr(0, packed.size() - 6), 1 << 20, "truncated gzip body"},
      {"corrupt", corrupt, 1 << 20, "corrupt gzip body"},
      {"over the limit", packed, 99999, "decoded response body exceeds the limit"},
  };
  for (const auto& c : cases) {
    GzipDecoder decoder(c.limit);
    std::string out;
    EXPECT_FALSE(decode(decoder, c.input, 4096, out)) << c.name;
    EXPECT_NE(decoder.error().find(c.error), std::string::npos) << c.name << ": " << decoder.error();
    // Even on failure the output never grows past the limit.
    EXPECT_LE(out.size(), c.limit) << c.name;
  }
}

TEST(GzipDecoder, ExactlyAtTheLimitPasses) {
  GzipDecoder decoder(100000);
  std::string out;
  EXPECT_TRUE(decode(decoder, gzip(std::string(100000, 'a')), 100, out)) << decoder.error();
  EXPECT_EQ(out.size(), 100000u);
}

TEST(GzipDecoder, EmptyInputIsNoError) {
  GzipDecoder decoder(10);
  EXPECT_TRUE(decoder.finish());
}

}  // namespace
}  // namespace quorvane::core
