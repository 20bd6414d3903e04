#include "core/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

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
      {"\xc3", false},                  // cut short
      {"\xe2\x82", false},              // cut short
      {"\x80", false},                  // lone continuation byte
      {"\xc0\xaf", false},              // overlong
      {"\xe0\x80\xaf", false},          // overlong
      {"\xf0\x80\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xe2\x28\xa1", false},          // bad continuation
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

// ASCII is passed many bytes at a time: a bad sequence must be caught wherever it falls against
// those blocks, and a good one accepted there, at the very end included.
TEST(IsValidUtf8, JudgesSequencesAtEveryPlaceInAsciiRuns) {
  struct Case {
    std::string sequence;
    bool valid;
  };
  const Case cases[] = {
      {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true}, {"\xc3", false}, {"\x80", false}, {"\xff", false},
      {"\xed\xa0\x80", false}, {"\xe2\x28\xa1", false},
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

TEST(ReadUtf8File, ReadsWholeTextFilesOnly) {
  testing::ScratchFolder scratch;
  const std::string large(200000, 'z');
  testing::write_test_file(scratch / "large", large);
  testing::write_test_file(scratch / "latin1", "caf\xe9");
  EXPECT_EQ(read_utf8_file(scratch / "large"), large);
  EXPECT_EQ(read_file(scratch / "latin1"), "caf\xe9");
  EXPECT_FALSE(read_utf8_file(scratch / "latin1"));
  EXPECT_FALSE(read_file(scratch / "missing"));
  EXPECT_FALSE(read_file(scratch.path()));
}

// The bound is on the file's own size: a file of exactly the bound is read whole, bytes as they are;
// one byte more is refused without being read. Only a missing file is marked as missing.
TEST(ReadOwnFileAt, ReadsRegularFilesUpToTheBound) {
  testing::ScratchFolder scratch;
  const std::string ten("0123\0\xff" "6789", 10);
  testing::write_test_file(scratch / "ten", ten);
  testing::write_test_file(scratch / "eleven", ten + "!");
  testing::write_test_file(scratch / "empty", "");
  const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  auto read = read_own_file_at(folder, scratch.path(), "ten", 10);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), ten);
  auto empty = read_own_file_at(folder, scratch.path(), "empty", 10);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->view(), "");

  auto over = read_own_file_at(folder, scratch.path(), "eleven", 10);
  ASSERT_FALSE(over);
  EXPECT_FALSE(over.error().missing);
  EXPECT_EQ(over.error().reason, (scratch / "eleven").string() + " is larger than 10 bytes");

  auto missing = read_own_file_at(folder, scratch.path(), "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing);
  EXPECT_EQ(missing.error().reason, "");
  ::close(folder);
}

}  // namespace
}  // namespace quorvane::core
