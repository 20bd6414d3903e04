/*
 * Tests two lookups on parsed JSON, each driven by a table of cases whose input is printed when a
 * check fails. json_at follows a JSON Pointer and gives the address of the value found, or null
 * instead of throwing. json_u64 reads the value at a pointer as an unsigned 64-bit count, taken
 * from either a number or a numeric text.
 */
#include "core/json_lookup.h"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using nlohmann::json;

TEST(JsonAt, FollowsPointersWithoutThrowing) {
  // The names holding "/" and "~" and the empty name are reached through the ~1 and ~0 escapes and
  // through "/a/".
  const json doc = json::parse(R"({"a": {"b": [10, {"c": null}], "x/y": 1, "m~n": 2, "": 3}, "s": "text"})");
  struct Case {
    const char* pointer;
    std::optional<json> expected;
  };
  // An empty pointer gives the whole document; a leading zero, "-", a non-digit, an index too big
  // for any integer, an index into a string or no leading slash all give null.
  const Case cases[] = {
      {"", doc},
      {"/a/b/0", json(10)},
      {"/a/b/1/c", json(nullptr)},
      {"/a/x~1y", json(1)},
      {"/a/m~0n", json(2)},
      {"/a/", json(3)},
      {"/a/b/2", std::nullopt},
      {"/a/b/01", std::nullopt},
      {"/a/b/-", std::nullopt},
      {"/a/b/x", std::nullopt},
      {"/a/b/99999999999999999999999", std::nullopt},
      {"/s/0", std::nullopt},
      {"/missing", std::nullopt},
      {"a/b", std::nullopt},
  };
  for (const auto& c : cases) {
    const json* found = json_at(doc, c.pointer);
    if (c.expected) {
      // ASSERT stops the case before the null would be dereferenced.
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(*found, *c.expected) << c.pointer;
    } else {
      EXPECT_EQ(found, nullptr) << c.pointer;
    }
  }
}

TEST(JsonU64, CountsFromNumbersAndTexts) {
  constexpr std::uint64_t max = 18446744073709551615u;
  struct Case {
    json value;
    std::optional<std::uint64_t> expected;
  };
  // Fractions are cut toward zero, so 42.9 gives 42; anything at or past 2^64−1, such as 1e30 or
  // 25 nines, gives max, but "1e400" is refused. Texts are trimmed of spaces, including the
  // no-break space and the em space.
  const Case cases[] = {
      {42, 42},
      {0, 0},
      {json(max), max},
      {-1, std::nullopt},
      {42.9, 42},
      {-0.0, 0},
      {-0.5, std::nullopt},
      {1e30, max},
      {18446744073709551616.0, max},
      {"42", 42},
      {" +42 ", 42},
      {"\u00a042\u2003", 42},
      {"0042", 42},
      {"42.9", 42},
      {"4.2e1", 42},
      {".5", 0},
      {"7.", 7},
      {"-0", 0},
      {"-0.0", 0},
      {"1e-400", 0},
      {"1e400", std::nullopt},
      {"1e30", max},
      {std::string(25, '9'), max},
      {"-1", std::nullopt},
      {"-1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"12 34", std::nullopt},
      {"1,000", std::nullopt},
      {"inf", std::nullopt},
      {"Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"many", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object({{"n", 1}}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Each value is wrapped under "n", so even null and containers are read through "/n".
    const json doc = {{"n", c.value}};
    EXPECT_EQ(json_u64(doc, "/n"), c.expected) << c.value.dump();
  }
  EXPECT_EQ(json_u64(json{{"n", 1}}, "/missing"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::core
