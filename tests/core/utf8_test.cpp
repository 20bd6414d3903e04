#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {
namespace {

std::vector<char32_t> scalars(std::string_view bytes) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) out.push_back(next_scalar(bytes, pos));
  return out;
}

TEST(Utf8, OneReplacementPerMaximalIllFormedSubpart) {
  constexpr char32_t R = replacement_character;
  struct Case {
    std::string bytes;
    std::vector<char32_t> expected;
  };
  const Case cases[] = {
      {"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {'A', 0xE9, 0x20AC, 0x1F600}},
      {"\x80", {R}},
      {"\xc0\xaf", {R, R}},                // overlong lead bytes never start a sequence
      {"\xe0\x80\xaf", {R, R, R}},         // E0 needs A0..BF next
      {"\xed\xa0\x80", {R, R, R}},         // surrogates
      {"\xf4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
      {"\xf5\x80", {R, R}},
      {"\xe2\x82", {R}},  // truncated at the end: one subpart
      {"\xe2\x82"
       "A",
       {R, 'A'}},
      {"\xf0\x9f\x98"
       "A",
       {R, 'A'}},
      {"\xf0\x9f\x98\xf0\x9f\x98\x80", {R, 0x1F600}},
      {"\xff\xfe", {R, R}},
  };
  for (const auto& c : cases) EXPECT_EQ(scalars(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii \x7f", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
      {std::string("nul\0inside", 10), true},
      {"\xc3", false},              // cut short
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // lone continuation byte
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xf0\x80\x80\xaf", false},  // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xe2\x28\xa1", false},  // bad continuation
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

// The validator reads eight ASCII bytes at a time: a bad byte or a sequence at any offset of a long
// run, or cut by the end of a block, must still be seen.
TEST(IsValidUtf8, EveryOffsetAroundTheAsciiBlocks) {
  const std::string ascii(24, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (const std::string_view inserted :
         {"\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc3\xa9", "\xf0\x9f\x98\x80"}) {
      std::string text = ascii;
      text.insert(at, inserted);
      // The decoder's reading is the reference: valid exactly when nothing is replaced.
      std::size_t pos = 0;
      bool replaced = false;
      while (pos < text.size()) replaced |= next_scalar(text, pos) == replacement_character;
      EXPECT_EQ(is_valid_utf8(text), !replaced) << at << " " << ::testing::PrintToString(inserted);
    }
  }
}

TEST(Utf8, EncodesEveryLength) {
  for (char32_t c : {char32_t{0x41}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, c);
    std::size_t pos = 0;
    EXPECT_EQ(next_scalar(out, pos), c);
    EXPECT_EQ(pos, out.size());
  }
}

// Bytes are read eight at a time: one non-ASCII byte must count wherever it stands.
TEST(Utf8, AsciiOnlyWhenNoByteHasTheHighBit) {
  for (std::size_t length = 0; length < 20; ++length) {
    const std::string ascii(length, 'a');
    EXPECT_TRUE(is_ascii(ascii)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char high : {'\x80', '\xc3', '\xff'}) {
        std::string text = ascii;
        text[at] = high;
        EXPECT_FALSE(is_ascii(text)) << length << " " << at;
      }
    }
  }
  EXPECT_TRUE(is_ascii(std::string("\0\x7f", 2)));
}

// ASCII is passed many bytes at a time: a bad sequence must be caught wherever it falls against
// those blocks, and a good one accepted there, at the very end included.
TEST(IsValidUtf8, JudgesSequencesAtEveryPlaceInAsciiRuns) {
  struct Case {
    std::string sequence;
    bool valid;
  };
  const Case cases[] = {
      {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true}, {"\xc3", false},         {"\x80", false},
      {"\xff", false},    {"\xed\xa0\x80", false},    {"\xe2\x28\xa1", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after : {0U, 1U, 7U, 8U, 9U}) {
        const std::string text = std::string(before, 'a') + c.sequence + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << ::testing::PrintToString(text);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::core
