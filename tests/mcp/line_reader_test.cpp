#include "mcp/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace quorvane::mcp {
namespace {

// A file holding the bytes, read from its start.
struct Input {
  explicit Input(const std::string& bytes) : file(std::tmpfile()) {
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
  }
  ~Input() { std::fclose(file); }
  int fd() const { return ::fileno(file); }
  std::FILE* file;
};

TEST(LineReader, SplitsLinesAcrossReadsAndEndsWithOrWithoutALineFeed) {
  // The middle line is longer than one read, so it is put together from several.
  const std::string middle(200000, 'm');
  const Input input("a\n\n" + middle + "\nlast");
  LineReader reader(input.fd());
  std::string line;
  for (const std::string& expected : {std::string("a\n"), std::string("\n"), middle + "\n", std::string("last")}) {
    auto got = reader.next(line);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(*got);
    EXPECT_EQ(line, expected);
  }
  auto end = reader.next(line);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  EXPECT_FALSE(*reader.next(line));
}

TEST(LineReader, GivesALongLinesMemoryBackOnceItIsHandled) {
  const std::string big(3 * kept_line_capacity, '{');
  const Input input(big + "\n{}\n" + std::string(kept_line_capacity / 4, ' ') + "\n{}\n");
  LineReader reader(input.fd());
  std::string line;
  ASSERT_TRUE(*reader.next(line));
  EXPECT_EQ(line.size(), big.size() + 1);
  ASSERT_TRUE(*reader.next(line));
  EXPECT_EQ(line, "{}\n");
  EXPECT_LE(line.capacity(), kept_line_capacity);
  // A line within the bound keeps its buffer for the next one, as small lines always did.
  ASSERT_TRUE(*reader.next(line));
  const std::size_t kept = line.capacity();
  ASSERT_TRUE(*reader.next(line));
  EXPECT_EQ(line, "{}\n");
  EXPECT_EQ(line.capacity(), kept);
  // At the end of the input a long last line is let go as well.
  const Input tail(big);
  LineReader last(tail.fd());
  ASSERT_TRUE(*last.next(line));
  EXPECT_FALSE(*last.next(line));
  EXPECT_LE(line.capacity(), kept_line_capacity);
}

TEST(LineReader, AClosedDescriptorIsTheEndOfInput) {
  LineReader reader(-1);
  std::string line = "old";
  auto got = reader.next(line);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace quorvane::mcp
