#include "core/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json_listing.h"

namespace quorvane::core {
namespace {

using nlohmann::json;
using testing::long_listing;

// Only objects with "ok": true count towards what a cut keeps.
bool marked_ok(const json& element) { return element.is_object() && element.value("ok", false); }

TEST(ReadJsonCut, KeepsTheListUpToTheLastUsableElement) {
  const struct {
    const char* name;
    std::string text;
    std::string_view pointer;
    std::size_t keep;
    bool only_ok;  // usable: marked_ok; else every element
    std::string expected;
  } cases[] = {
      {"the document itself", "[1, 2, 3, 4]", "", 2, false, "[1, 2]"},
      {"nothing kept", R"({"a": [1, 2]})", "/a", 0, false, R"({"a": []})"},
      {"unusable elements before the last kept stay", R"({"a": {"b": [{"ok": false}, {"ok": true}, 7, {"ok": true}]}})",
       "/a/b", 1, true, R"({"a": {"b": [{"ok": false}, {"ok": true}]}})"},
      {"too few usable: the whole list", R"({"a": [{"ok": false}, {"ok": true}, 3]})", "/a", 2, true,
       R"({"a": [{"ok": false}, {"ok": true}, 3]})"},
      {"members after the list are read", R"({"a": {"b": [1, 2, 3], "z": 1}, "y": [5, 6]})", "/a/b", 1, false,
       R"({"a": {"b": [1], "z": 1}, "y": [5, 6]})"},
      {"an index in the pointer", R"({"e": [{"c": [1, 2, 3]}, {"c": [1, 2, 3]}]})", "/e/0/c", 1, false,
       R"({"e": [{"c": [1]}, {"c": [1, 2, 3]}]})"},
      {"a same name elsewhere is not the list", R"({"x": {"a": {"b": [1, 2]}}, "a": {"c": [1, 2]}})", "/a/b", 1, false,
       R"({"x": {"a": {"b": [1, 2]}}, "a": {"c": [1, 2]}})"},
      {"not an array: left whole", R"({"a": {"b": {"c": [1, 2]}}})", "/a/b", 1, false,
       R"({"a": {"b": {"c": [1, 2]}}})"},
      {"escaped names", R"({"a/b": {"~": [1, 2, 3]}})", "/a~1b/~0", 2, false, R"({"a/b": {"~": [1, 2]}})"},
      {"nested skipped elements", R"({"a": [[1, [2, [3]]], {"k": [{"x": {}}]}, [[[]]]], "b": 2})", "/a", 1, false,
       R"({"a": [[1, [2, [3]]]], "b": 2})"},
      {"a repeated member: the last one, cut", R"({"a": [1, 2, 3], "a": [4, 5, 6]})", "/a", 1, false, R"({"a": [4]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPool pool(std::size_t{1} << 30);
    AnswerCharge charge(pool);
    const ItemsCut cut{c.pointer, c.keep, c.only_ok ? std::function<bool(const json&)>(marked_ok) : nullptr};
    const JsonRead read = read_json(c.text, charge, cut);
    ASSERT_FALSE(read.problem) << *read.problem;
    ASSERT_FALSE(read.over_bound) << *read.over_bound;
    EXPECT_EQ(read.value, json::parse(c.expected));
  }
}

// What is skipped is still part of the document: its syntax and the reader's bounds hold there
// too, and only what is built is charged.
TEST(ReadJsonCut, TheSkippedPartIsCheckedButNotCharged) {
  const ItemsCut cut{"/a", 1, nullptr};
  // The object and the list take two levels.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    const char* name;
    std::string text;
    bool problem;
    bool over_bound;
  } cases[] = {
      {"broken after the kept elements", R"({"a": [1, 2, {"b": ]})", true, false},
      {"broken after the list", R"({"a": [1, 2]} x)", true, false},
      {"nested too deep in the skipped part", R"({"a": [1, )" + nested(max_json_depth - 1) + "]}", false, true},
      {"nested deep enough", R"({"a": [1, )" + nested(max_json_depth - 2) + "]}", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPool pool(std::size_t{1} << 30);
    AnswerCharge charge(pool);
    const JsonRead read = read_json(c.text, charge, cut);
    EXPECT_EQ(read.problem.has_value(), c.problem);
    EXPECT_EQ(read.over_bound.has_value(), c.over_bound);
  }

  std::string long_list = R"({"a": [)";
  for (int i = 0; i < 1000; ++i) long_list += R"({"text": "a long enough value to be charged"},)";
  long_list += "0]}";
  MemoryPool pool(std::size_t{1} << 30);
  AnswerCharge whole_charge(pool);
  AnswerCharge cut_charge(pool);
  const JsonRead whole = read_json(long_list, whole_charge);
  const JsonRead front = read_json(long_list, cut_charge, cut);
  EXPECT_EQ(front.value["a"].size(), 1u);
  EXPECT_LT(front.tree_bytes * 100, whole.tree_bytes);
}

TEST(ReadJsonStream, HandsOnEachElementInOrderAndKeepsTheRestOfTheTree) {
  constexpr long not_told = -1;
  const struct {
    const char* name;
    std::string text;
    std::string_view pointer;
    std::string elements;  // what is handed on, as one array
    std::string tree;      // what the tree keeps
    long count;            // what `expect` is told
  } cases[] = {
      {"a member of the root", R"({"links": [1], "c": [1, {"a": [2]}, "x,]\"[", null, [[]]], "n": 3})", "/c",
       R"([1, {"a": [2]}, "x,]\"[", null, [[]]])", R"({"links": [1], "c": [], "n": 3})", 5},
      {"white space everywhere", " {\n \"c\" :\t[ 1 ,\r\n 2 ] } ", "/c", "[1, 2]", R"({"c": []})", 2},
      {"an empty list", R"({"c": []})", "/c", "[]", R"({"c": []})", 0},
      {"the same name deeper and as a value", R"({"x": {"c": [9, 9]}, "k": "c", "c\"": [8], "c": [1]})", "/c", "[1]",
       R"({"x": {"c": [9, 9]}, "k": "c", "c\"": [8], "c": []})", 1},
      {"not an array: left whole", R"({"c": {"d": [1]}})", "/c", "[]", R"({"c": {"d": [1]}})", 0},
      {"a deeper list", R"({"a": {"c": [1, 2]}})", "/a/c", "[1, 2]", R"({"a": {"c": []}})", 2},
      {"a deeper list after names that begin alike", R"({"a": {"c2": [0], "d": {"c": [9]}, "c": [1, 2, 3]}, "c": [8]})",
       "/a/c", "[1, 2, 3]", R"({"a": {"c2": [0], "d": {"c": [9]}, "c": []}, "c": [8]})", 3},
      {"through an array by index", R"([{"c": [9]}, "{\"c\": [8]}", {"c": [1, [2, 3]]}])", "/2/c", "[1, [2, 3]]",
       R"([{"c": [9]}, "{\"c\": [8]}", {"c": []}])", 2},
      {"the answer itself", R"([1, [2], {"a": [3, 4]}, "]"])", "", R"([1, [2], {"a": [3, 4]}, "]"])", "[]", 4},
      {"an array where the way needs an object", R"({"a": [{"c": [1]}]})", "/a/c", "[]", R"({"a": [{"c": [1]}]})", 0},
      // The tree keeps the last of equal members, wherever they are on the way; the count is only
      // a guess and takes the first.
      {"a repeated member: the last list", R"({"c": [1], "c": [2, 3]})", "/c", "[2, 3]", R"({"c": []})", 1},
      {"a repeated member: the last is no list", R"({"c": [1, 2], "c": 5})", "/c", "[]", R"({"c": 5})", 2},
      {"a repeated member higher on the way", R"({"a": {"c": [1]}, "b": 0, "a": {"c": [2]}})", "/a/c", "[2]",
       R"({"a": {"c": []}, "b": 0})", 1},
      {"a repeated member higher on the way, the last without the list", R"({"a": {"c": [1]}, "a": {"d": [2]}})",
       "/a/c", "[]", R"({"a": {"d": [2]}})", 1},
      {"a repeated member inside an element on the way", R"([{"c": [1]}, {"c": [9], "c": [8]}])", "/1/c", "[8]",
       R"([{"c": [1]}, {"c": []}])", 1},
      {"a repeated member three times", R"({"c": [1], "c": [2], "c": [3, 4]})", "/c", "[3, 4]", R"({"c": []})", 1},
      {"a repeated member before the list", R"({"c": 5, "c": [1]})", "/c", "[1]", R"({"c": []})", 1},
      {"repeated members off the way", R"({"c": [1], "x": {"c": 1, "c": 2}, "x": 3, "a": {"c": [0]}})", "/c", "[1]",
       R"({"c": [], "x": 3, "a": {"c": [0]}})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json handed = json::array();
    long told = not_told;
    const ItemsStream stream{c.pointer, [&](json& element) { handed.push_back(std::move(element)); },
                             [&](std::size_t count) { told = static_cast<long>(count); },
                             [&] { handed = json::array(); }};
    MemoryPool pool(std::size_t{1} << 30);
    AnswerCharge charge(pool);
    const JsonRead read = read_json(c.text, charge, stream);
    ASSERT_FALSE(read.problem) << *read.problem;
    ASSERT_FALSE(read.over_bound) << *read.over_bound;
    EXPECT_EQ(handed, json::parse(c.elements));
    EXPECT_EQ(read.value, json::parse(c.tree));
    EXPECT_EQ(told, c.count);
  }
}

// Only elements long enough to be kept are given room, and only as much room as the pool grants:
// the count is read from the answer, which may hold millions of tiny values.
TEST(ReadJsonStream, GivesRoomOnlyToElementsThatCanBeKeptAndAsThePoolGrants) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  std::string tiny_values = "[0";
  for (int i = 0; i < 50000; ++i) tiny_values += ",0";
  tiny_values += "]";
  const struct {
    const char* name;
    std::string text;
    std::size_t smallest;
    std::size_t room;  // per element
    std::size_t pool;
    std::size_t told;
  } cases[] = {
      {"every element", R"({"c": [0, {"id": 1}, null]})", 1, 0, mib, 3},
      {"tiny values among long elements", R"({"c": [0, 1, {"id": 1}, null, "a long enough text", [1, 2, 3, 4]]})", 8, 0,
       mib, 3},
      {"exactly the smallest, the last closed by the bracket", R"({"c": [{"id":1},{"id":12}]})", 8, 0, mib, 2},
      {"one byte short", R"({"c": [{"id":1},{"id":12}]})", 9, 0, mib, 1},
      {"white space after an element is its own", "[1      , 2]", 3, 0, mib, 1},
      {"a list of nothing but tiny values", tiny_values, 8, 320, mib, 0},
      {"room the pool grants", R"({"c": [{"id": 1}, {"id": 2}]})", 8, 3 * mib, 8 * mib, 2},
      {"room the pool refuses", R"({"c": [{"id": 1}, {"id": 2}]})", 8, 3 * mib, 4 * mib, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t told = 0;
    const ItemsStream stream{c.text.starts_with("[") ? "" : "/c",
                             [](json&) {},
                             [&](std::size_t count) { told = count; },
                             nullptr,
                             c.smallest,
                             c.room};
    MemoryPool pool(c.pool);
    AnswerCharge charge(pool, 0);
    const JsonRead read = read_json(c.text, charge, stream);
    ASSERT_FALSE(read.problem || read.over_bound);
    EXPECT_EQ(told, c.told);
    // What was granted is held while the answer is read; what was refused, not at all.
    EXPECT_GE(charge.held(), told * c.room);
    EXPECT_LT(charge.held(), told * c.room + mib);
  }
}

// The list is counted on the text before it is read: text that is not JSON, with more after a
// document or brackets that close what never opened, is counted without harm and then refused.
TEST(ReadJsonStream, TextThatIsNotJsonIsCountedWithoutHarmThenRefused) {
  const char* const texts[] = {
      "{},{},{}",
      "[],[1]",
      "[[]] [1]",
      "]]], [",
      R"({"c": [1]}, {"c": [2]})",
      R"([{"c": []}], ["c", [1]])",
      R"({"a": [{"c": [1]}]}, [[[)",
      "[",
      ",,,[",
  };
  for (const char* text : texts) {
    for (const std::string_view pointer : {"", "/c", "/1/c", "/a/0/c"}) {
      SCOPED_TRACE(std::string(text) + " at " + std::string(pointer));
      bool told = false;
      const ItemsStream stream{pointer, [](json&) {}, [&](std::size_t) { told = true; }};
      MemoryPool pool(std::size_t{1} << 30);
      AnswerCharge charge(pool);
      const JsonRead read = read_json(text, charge, stream);
      EXPECT_TRUE(read.problem);
      EXPECT_TRUE(told);
    }
  }
}

// Elements handed on still count against every bound, but the tree is charged for one at a time.
TEST(ReadJsonStream, BoundsCountEveryElementWhileTheTreeHoldsOne) {
  const ItemsStream stream{"/a", [](json&) {}, nullptr};
  std::string values = R"({"a": [)";
  for (std::size_t i = 0; i < max_json_values; ++i) values += "0,";
  values += "0]}";
  const std::string deep =
      R"({"a": [1, )" + std::string(max_json_depth - 1, '[') + std::string(max_json_depth - 1, ']') + "]}";
  for (const std::string* text : std::initializer_list<const std::string*>{&values, &deep}) {
    MemoryPool pool(std::size_t{1} << 30);
    AnswerCharge charge(pool);
    EXPECT_TRUE(read_json(*text, charge, stream).over_bound);
  }

  std::string long_list = R"({"a": [)";
  for (int i = 0; i < 10000; ++i) long_list += R"({"text": "a long enough value to be charged"},)";
  long_list += R"(0], "b": "after"})";
  MemoryPool pool(std::size_t{1} << 30);
  AnswerCharge whole_charge(pool);
  AnswerCharge stream_charge(pool);
  const JsonRead whole = read_json(long_list, whole_charge);
  const JsonRead streamed = read_json(long_list, stream_charge, stream);
  EXPECT_EQ(streamed.value, json::parse(R"({"a": [], "b": "after"})"));
  EXPECT_LT(streamed.tree_bytes * 100, whole.tree_bytes);
  EXPECT_LT(stream_charge.held() * 10, whole_charge.held());
}

// Given up as it is read, a text reads exactly as one kept whole: the same elements, the same tree,
// and the same words for what stopped it, even far past the part already given back.
TEST(ReadJsonConsuming, ReadsAsTheTextKeptWhole) {
  const std::size_t many = 36000;  // about 9 MB: a few steps of memory given back
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a whole listing", long_listing(many, R"(0], "n": 3})")},
      {"a stray byte late", long_listing(many, R"(0, @]})")},
      {"a misplaced long string late", long_listing(many, "0 \"" + std::string(100000, 's') + "\"]}")},
      {"the text ends inside an element", long_listing(many, R"({"id": "cut)")},
      {"too deep late",
       long_listing(many, std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']') + "]}")},
      {"nothing but white space", std::string(5 << 20, ' ')},
      {"a short document", R"({"c": [1, 2]})"},
      // A word out of place is pointed at from the start of the word it ends, which may lie far back
      // in the element handed on before it: a number longer than what is given back at once.
      {"a long number with a number run on from it", R"({"c": [0.)" + std::string(6 << 20, '0') + "1-1]}"},
      {"a long number with a literal run on from it", R"({"c": [1.)" + std::string(5 << 20, '2') + "true]}"},
      {"a long exponent with a number run on from it", R"({"c": [1e-)" + std::string(5 << 20, '0') + "5-5]}"},
      {"a long number then a misplaced text", R"({"c": [0.)" + std::string(5 << 20, '4') + R"("x"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t kept_count = 0;
    std::size_t consumed_count = 0;
    json kept_last;
    json consumed_last;
    std::size_t kept_told = 0;
    std::size_t consumed_told = 0;
    const ItemsStream kept_stream{"/c",
                                  [&](json& element) {
                                    ++kept_count;
                                    kept_last = std::move(element);
                                  },
                                  [&](std::size_t count) { kept_told = count; }};
    const ItemsStream consumed_stream{"/c",
                                      [&](json& element) {
                                        ++consumed_count;
                                        consumed_last = std::move(element);
                                      },
                                      [&](std::size_t count) { consumed_told = count; }};
    MemoryPool pool(std::size_t{1} << 30);
    AnswerCharge kept_charge(pool);
    AnswerCharge consumed_charge(pool);
    const JsonRead kept = read_json(c.text, kept_charge, kept_stream);
    const JsonRead consumed = read_json_consuming(c.text, consumed_charge, consumed_stream);
    EXPECT_EQ(consumed.value, kept.value);
    EXPECT_EQ(consumed.problem, kept.problem);
    EXPECT_EQ(consumed.over_bound, kept.over_bound);
    EXPECT_EQ(consumed.tree_bytes, kept.tree_bytes);
    EXPECT_EQ(consumed_count, kept_count);
    EXPECT_EQ(consumed_last, kept_last);
    EXPECT_EQ(consumed_told, kept_told);
  }
}

}  // namespace
}  // namespace quorvane::core
