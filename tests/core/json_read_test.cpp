#include "core/json_read.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using nlohmann::json;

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
      {"a same name elsewhere is not the list", R"({"x": {"a": {"b": [1, 2]}}, "a": {"c": [1, 2]}})", "/a/b", 1,
       false, R"({"x": {"a": {"b": [1, 2]}}, "a": {"c": [1, 2]}})"},
      {"not an array: left whole", R"({"a": {"b": {"c": [1, 2]}}})", "/a/b", 1, false,
       R"({"a": {"b": {"c": [1, 2]}}})"},
      {"escaped names", R"({"a/b": {"~": [1, 2, 3]}})", "/a~1b/~0", 2, false, R"({"a/b": {"~": [1, 2]}})"},
      {"nested skipped elements", R"({"a": [[1, [2, [3]]], {"k": [{"x": {}}]}, [[[]]]], "b": 2})", "/a", 1, false,
       R"({"a": [[1, [2, [3]]]], "b": 2})"},
      {"a repeated member: the last one, cut", R"({"a": [1, 2, 3], "a": [4, 5, 6]})", "/a", 1, false,
       R"({"a": [4]})"},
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

}  // namespace
}  // namespace quorvane::core
