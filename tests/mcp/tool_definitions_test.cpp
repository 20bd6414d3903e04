/*
 * Tests how a command's JSON description becomes tool metadata for MCP. read_described_json turns
 * one description into Args, and arg_json_schema gives each Arg's input property.
 * default_json_value types a default's text, and tool_definition joins these into a tool with its
 * required list. Malformed descriptions must be refused with the bad field named, and the real
 * command line must give its tools in a fixed order.
 */
#include "mcp/tool_definitions.h"

#include <gtest/gtest.h>

namespace quorvane::mcp {
namespace {

using nlohmann::json;

// A baseline plain string option that carries every key a description has. update replaces
// top-level keys with those in changes, and a changes value that is not an object leaves the
// baseline as it is.
json arg_json(json changes) {
  json arg = {{"name", "thing"},     {"long", "thing"},    {"short", nullptr},        {"positional", false},
              {"type", "string"},    {"value", "X"},       {"values", json::array()}, {"default", json::array()},
              {"minimum", nullptr},  {"maximum", nullptr}, {"env", nullptr},          {"required", false},
              {"repeatable", false}, {"global", false},    {"help", "A thing"}};
  if (changes.is_object()) arg.update(changes);
  return arg;
}

// Wraps one argument in a description for the named tool. On failure the test records it and
// returns a default Arg, so the calling case goes on.
Arg read_one(json changes, std::string_view tool = "sources") {
  auto described =
      read_described_json(tool, json{{"about", "x"}, {"args", json::array({arg_json(std::move(changes))})}});
  EXPECT_TRUE(described.ok()) << (described.ok() ? "" : described.error().message());
  return described.ok() ? described->args.at(0) : Arg{};
}

// A null schema means the Arg must give no property at all.
struct SchemaCase {
  const char* fault;  // what a wrong schema here would break
  json changes;
  json schema;  // null: no property at all
};

// A count is an integer even when repeatable, and has no items. A repeatable positional stays one
// string, and repeatable integers put their bounds inside items. A null help leaves out the
// description.
TEST(ArgJsonSchema, FollowsTypeRepetitionAndBounds) {
  const std::vector<SchemaCase> cases = {
      {"plain text option", {}, {{"type", "string"}, {"description", "A thing"}}},
      {"listed values become an enum",
       {{"values", {"a", "b"}}},
       {{"type", "string"}, {"enum", {"a", "b"}}, {"description", "A thing"}}},
      {"integer values never give an enum",
       {{"type", "integer"}, {"values", {"1"}}, {"minimum", 1}, {"maximum", 9}},
       {{"type", "integer"}, {"minimum", 1}, {"maximum", 9}, {"description", "A thing"}}},
      {"repeated positional stays scalar",
       {{"long", nullptr}, {"positional", true}, {"repeatable", true}},
       {{"type", "string"}, {"description", "A thing"}}},
      {"counted option is an integer, no items",
       {{"type", "count"}, {"repeatable", true}, {"help", nullptr}},
       {{"type", "integer"}}},
      {"repeatable integer: bounds inside items",
       {{"type", "integer"}, {"repeatable", true}, {"minimum", 2}},
       {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 2}}}, {"description", "A thing"}}},
      {"repeatable defaults are an array",
       {{"repeatable", true}, {"default", {"x", "y"}}, {"help", nullptr}},
       {{"type", "array"}, {"items", {{"type", "string"}}}, {"default", {"x", "y"}}}},
      {"boolean default read as a boolean",
       {{"type", "boolean"}, {"default", {"false"}}, {"help", nullptr}},
       {{"type", "boolean"}, {"default", false}}},
      {"neither long nor positional: no property", {{"long", nullptr}}, nullptr},
  };
  for (const auto& c : cases) {
    const auto schema = arg_json_schema(read_one(c.changes));
    if (c.schema.is_null()) {
      EXPECT_FALSE(schema.has_value()) << c.fault;
      continue;
    }
    ASSERT_TRUE(schema.has_value()) << c.fault;
    EXPECT_EQ(schema->second, c.schema) << c.fault;
  }
}

// In these cases, "+5" gives 5 and "007" gives 7. "-1", "+", "", "1x" and 18446744073709551616,
// one past the largest 64-bit value, stay text. "true" becomes a boolean, while "yes" stays text,
// and a string type keeps "20" as text.
TEST(DefaultJsonValue, ReadsTextsByType) {
  const std::vector<std::tuple<ArgType, std::string, json>> cases = {
      {ArgType::Integer, "+5", 5},
      {ArgType::Integer, "007", 7},
      {ArgType::Count, "3", 3},
      {ArgType::Integer, "-1", "-1"},
      {ArgType::Integer, "+", "+"},
      {ArgType::Integer, "", ""},
      {ArgType::Integer, "18446744073709551615", 18446744073709551615ULL},
      {ArgType::Integer, "18446744073709551616", "18446744073709551616"},
      {ArgType::Integer, "1x", "1x"},
      {ArgType::Boolean, "true", true},
      {ArgType::Boolean, "yes", "yes"},
      {ArgType::String, "20", "20"},
  };
  for (const auto& [type, text, expected] : cases) EXPECT_EQ(default_json_value(type, text), expected) << text;
}

// Each pair holds a change and a text the error message must contain. The text is usually the
// quoted field name; for an unknown type it is the list of accepted types.
TEST(ReadCommandDescription, RefusesMalformedDescriptions) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"values", nullptr}}, "\"values\""},   {{{"type", "float"}}, "string, integer, boolean, count"},
      {{{"minimum", -1}}, "\"minimum\""},      {{{"maximum", 1.5}}, "\"maximum\""},
      {{{"required", "yes"}}, "\"required\""}, {{{"long", 3}}, "\"long\""},
  };
  for (const auto& [changes, named] : cases) {
    auto described = read_described_json("sources", json{{"args", json::array({arg_json(changes)})}});
    ASSERT_FALSE(described.ok()) << changes.dump();
    EXPECT_NE(described.error().message().find(named), std::string::npos) << described.error().message();
  }
  json no_values = arg_json({});
  no_values.erase("values");
  EXPECT_FALSE(read_described_json("sources", json{{"args", json::array({no_values})}}).ok());
  EXPECT_FALSE(read_described_json("sources", json{{"about", "x"}}).ok());
  EXPECT_EQ(read_command_description("nothing").error().message(), "no `nothing` command to describe");
}

// An arg that is required but is neither long nor positional gets no property and is left out of
// required, so only url is required. A null about gives a null description.
TEST(ToolDefinition, DescriptionAndRequiredFollowTheArgs) {
  json required_hidden = arg_json({{"name", "inner"}, {"long", nullptr}, {"required", true}});
  json required_positional = arg_json({{"name", "url"}, {"long", nullptr}, {"positional", true}, {"required", true}});
  auto described =
      read_described_json("inspect", json{{"about", nullptr}, {"args", {required_hidden, required_positional}}});
  ASSERT_TRUE(described.ok());
  const json definition = tool_definition("inspect", *described);
  EXPECT_EQ(definition["description"], nullptr);
  EXPECT_EQ(definition["inputSchema"]["required"], json::array({"url"}));
  EXPECT_FALSE(definition["inputSchema"]["properties"].contains("inner"));
  EXPECT_EQ(definition["inputSchema"]["additionalProperties"], false);
}

// On search, the timeout's bounds become 1 and mcp_search_deadline, whatever the description says.
// Other tools keep the description's maximum of 9 and have no minimum.
TEST(ToolDefinition, SearchTimeoutShowsTheMcpBoundsOnly) {
  const json timeout = arg_json({{"name", "timeout"}, {"long", "timeout"}, {"type", "integer"}, {"maximum", 9}});
  const Arg on_search = read_one(timeout, "search");
  EXPECT_EQ(on_search.minimum, 1u);
  EXPECT_EQ(on_search.maximum, mcp_search_deadline);
  const Arg elsewhere = read_one(timeout, "sources");
  EXPECT_EQ(elsewhere.minimum, std::nullopt);
  EXPECT_EQ(elsewhere.maximum, 9u);
}

// next_tool_definition is called until done reports true, and each step must succeed.
TEST(ToolDefinitions, TheRealCommandLineGivesAllThreeTools) {
  ToolDefinitions definitions;
  std::vector<std::string> names;
  while (!definitions.done()) {
    auto definition = definitions.next_tool_definition();
    ASSERT_TRUE(definition.ok()) << definition.error().message();
    names.push_back((*definition)["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"search", "sources", "inspect"}));
}

}  // namespace
}  // namespace quorvane::mcp
