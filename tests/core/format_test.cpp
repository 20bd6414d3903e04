#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::core {
namespace {

TEST(HumanSize, PowersOfAThousandWithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1500, "1.5 KB"},
      // 999.999 rounds to a thousand at one decimal and stays in KB.
      {999999, "1000.0 KB"},
      {1000000, "1.0 MB"},
      {1536000, "1.5 MB"},
      {2500000000, "2.5 GB"},
      {1000000000000, "1.0 TB"},
      // TB is the largest unit, so larger sizes grow digits before the point.
      {1000000000000000000, "1000000.0 TB"},
      {UINT64_MAX, "18446744.1 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.expected) << c.bytes;
}

TEST(TruncateWithEllipsis, CutsToAtMostTheCountInCharacters) {
  struct Case {
    std::string text;
    std::optional<std::size_t> count;
    std::string expected;
  };
  const std::optional<std::size_t> none;
  const Case cases[] = {
      {"ocean temperature", none, "ocean temperature"},
      {"ocean", 5, "ocean"},
      {"ocean", 6, "ocean"},
      {"oceans", 5, "ocea…"},
      // White space before the cut goes, so the ellipsis sits on the word.
      {"sea ice extent", 5, "sea…"},
      {"sea \t ice", 7, "sea…"},
      {"abc", 1, "…"},
      // Even the ellipsis does not fit in nothing.
      {"abc", 0, ""},
      {"", 0, ""},
      {"", none, ""},
      // Characters, not bytes: each of these is two or three bytes long.
      {"Zürich Ökologie", 7, "Zürich…"},
      {"日本語のデータ", 4, "日本語…"},
      {"日本語", 3, "日本語"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_with_ellipsis(c.text, c.count), c.expected)
        << '"' << c.text << "\" " << (c.count ? std::to_string(*c.count) : "none");
  }
}

}  // namespace
}  // namespace quorvane::core
