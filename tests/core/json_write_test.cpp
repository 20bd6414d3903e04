/*
 * Tests JsonWriter, which appends JSON to a caller's string as calls open and close containers,
 * write keys and write values. The writer places the commas itself and, in pretty layout, the
 * newlines and indentation. Strings are escaped, and ill-formed UTF-8 is either copied through or
 * replaced.
 */
#include "core/json_write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::core {
namespace {

// Every kind of value at every depth, empty containers included, in both layouts.
TEST(JsonWriter, CommasAndLayoutFollowTheCalls) {
  // The same calls run in both layouts, so only white space differs between the two outputs.
  const auto write = [](bool pretty) {
    std::string out;
    JsonWriter json(out, {.pretty = pretty});
    json.open_object();
    json.key("a");
    json.open_array();
    json.number(0);
    json.open_object();
    json.close_object();
    json.open_array();
    json.close_array();
    json.string("s");
    json.close_array();
    json.key("b");
    json.boolean(false);
    json.key("c");
    json.null();
    json.key("d");
    // raw writes its text unquoted, which is why "d" holds 2.5 as a number.
    json.raw("2.5");
    json.key("e");
    json.open_object();
    json.key("f");
    json.boolean(true);
    json.close_object();
    json.close_object();
    return out;
  };
  EXPECT_EQ(write(false), R"({"a":[0,{},[],"s"],"b":false,"c":null,"d":2.5,"e":{"f":true}})");
  // Empty containers stay on one line as {} and []. Each member goes on its own line, indented two
  // spaces per level, with ": " after each key.
  EXPECT_EQ(write(true),
            "{\n"
            "  \"a\": [\n"
            "    0,\n"
            "    {},\n"
            "    [],\n"
            "    \"s\"\n"
            "  ],\n"
            "  \"b\": false,\n"
            "  \"c\": null,\n"
            "  \"d\": 2.5,\n"
            "  \"e\": {\n"
            "    \"f\": true\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, LoneValuesAndLargestNumber) {
  std::string out;
  JsonWriter json(out, {.pretty = true});
  // A lone value gets no newline even in pretty layout.
  json.number(18446744073709551615ull);
  EXPECT_EQ(out, "18446744073709551615");
  out.clear();
  JsonWriter(out, {}).string("");
  EXPECT_EQ(out, "\"\"");
}

// Replacing ill-formed bytes gives what the JSON library writes with its own replacement; copying
// keeps them, and the escapes are the same either way.
TEST(JsonWriter, StringsEscapedAndIllFormedBytesKeptOrReplaced) {
  struct Case {
    std::string text;
    std::string copied;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8a", "\"\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8a\""},
      {"\xff", "\"\xff\""},
      {"a\xe2\x82", "\"a\xe2\x82\""},
      {"\xe2\x82"
       "b",
       "\"\xe2\x82"
       "b\""},
      {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf5", "\"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf5\""},
      {"\xf0\x9f\x98\xf0\x9f\x98\x80\n\xc3", "\"\xf0\x9f\x98\xf0\x9f\x98\x80\\n\xc3\""},
      {"long ascii run then \xff past eight bytes", "\"long ascii run then \xff past eight bytes\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    std::string copied;
    JsonWriter(copied, {}).string(c.text);
    EXPECT_EQ(copied, c.copied);
    std::string replaced;
    JsonWriter(replaced, {.replace_ill_formed = true}).string(c.text);
    // These arguments give compact output with non-ASCII left unescaped and ill-formed bytes
    // replaced.
    EXPECT_EQ(replaced, nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace quorvane::core
