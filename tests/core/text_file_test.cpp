#include "core/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

// Only a regular file within the bound is read, links followed; anything that could stall the reader
// or feed it without end is refused before a byte is read. `reason` is empty for a file that is read,
// "<missing>" for one that is not there, else the refusal after the path.
TEST(ReadSmallFile, ReadsRegularFilesWithinTheBoundOnly) {
  testing::ScratchFolder scratch;
  const std::string large(200000, 'z');
  testing::write_test_file(scratch / "large", large);
  testing::write_test_file(scratch / "latin1", "caf\xe9");
  testing::write_test_file(scratch / "ten", "0123456789");
  std::filesystem::create_symlink(scratch / "ten", scratch / "link-to-ten");
  std::filesystem::create_directory(scratch / "folder");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(scratch / "fifo", scratch / "link-to-fifo");
  std::filesystem::create_symlink("/dev/zero", scratch / "link-to-zero");
  struct Case {
    const char* name;
    std::size_t limit;
    std::string content;
    std::string reason;
  };
  const Case cases[] = {
      {"large", large.size(), large, ""},
      {"latin1", 10, "caf\xe9", ""},
      {"ten", 10, "0123456789", ""},
      {"ten", 9, "", "is larger than 9 bytes"},
      {"link-to-ten", 10, "0123456789", ""},
      {"missing", 10, "", "<missing>"},
      {"folder", 10, "", "is a directory"},
      {"fifo", 10, "", "is not a regular file"},
      {"link-to-fifo", 10, "", "is not a regular file"},
      {"link-to-zero", 1 << 20, "", "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_small_file(scratch / c.name, c.limit);
    if (c.reason.empty()) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->view(), c.content);
    } else if (c.reason == "<missing>") {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().missing);
    } else {
      ASSERT_FALSE(read);
      EXPECT_FALSE(read.error().missing);
      EXPECT_EQ(read.error().reason, (scratch / c.name).string() + " " + c.reason);
    }
  }
}

// The bound is on the file's own size: a file of exactly the bound is read whole, bytes as they are;
// one byte more is refused without being read. Only a missing file is marked as missing.
TEST(ReadOwnFileAt, ReadsRegularFilesUpToTheBound) {
  testing::ScratchFolder scratch;
  const std::string ten(
      "0123\0\xff"
      "6789",
      10);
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

// The bytes go with the move, and their size with them: a moved-from value is empty, not a view of
// the old size over nothing.
TEST(ReadOwnFileAt, MovedBytesLeaveNothingBehind) {
  testing::ScratchFolder scratch;
  const std::string large(3 << 20, 'q');  // room of its own, on large pages
  testing::write_test_file(scratch / "small", "0123456789");
  testing::write_test_file(scratch / "large", large);
  const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const char* name : {"small", "large"}) {
    auto read = read_own_file_at(folder, scratch.path(), name, large.size());
    ASSERT_TRUE(read) << name;
    const std::string want(read->view());
    FileBytes moved(std::move(*read));
    EXPECT_EQ(read->view(), "") << name;
    EXPECT_EQ(read->view().size(), 0u) << name;
    FileBytes assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.view().size(), 0u) << name;
    EXPECT_EQ(assigned.view(), want) << name;
    assigned = FileBytes();
    EXPECT_EQ(assigned.view(), "") << name;
  }
  ::close(folder);
}

}  // namespace
}  // namespace quorvane::core
