/*
 * Tests translate_tool_call, which turns an MCP tool's JSON arguments into a command line. The
 * line is the tool name, then --json, then each option as --long=value or a repeated switch, then
 * -- and the positionals. Errors are compared by their debug text. handle_tool_call is checked for
 * a call without arguments, and the error texts are checked for their hints.
 */
#include "mcp/tool_arguments.h"

#include <gtest/gtest.h>

namespace quorvane::mcp {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// A tool with one argument of every kind.
Described sample_tool() {
  // Each add call appends one Arg. The arg named "only" is exposed under its long name "source",
  // and that is the key a call must use.
  Described d;
  auto add = [&](std::string name, std::optional<std::string> long_name, ArgType type, bool repeatable,
                 bool positional = false, bool required = false) {
    Arg arg;
    arg.name = std::move(name);
    arg.long_name = std::move(long_name);
    arg.type = type;
    arg.repeatable = repeatable;
    arg.positional = positional;
    arg.required = required;
    d.args.push_back(std::move(arg));
  };
  // The single positional is required and repeatable, so every case meant to pass gives words.
  add("words", std::nullopt, ArgType::String, true, true, true);
  add("flag", "flag", ArgType::Boolean, false);
  add("loud", "loud", ArgType::Count, true);
  add("limit", "limit", ArgType::Integer, false);
  add("only", "source", ArgType::String, true);
  add("ids", "id", ArgType::Integer, true);
  add("note", "note", ArgType::String, false);
  return d;
}

// argv is checked only when error is empty, and error only otherwise.
struct Case {
  const char* fault;
  json arguments;
  Argv argv;          // expected when `error` is empty
  std::string error;  // the debug form of the expected error
};

// nlohmann::json keeps object members sorted by key, so members are checked in that order. In the
// case with zzz and limit, limit is reached first and its type error is the one reported. A count
// such as {"loud":3} expands to three --loud elements, while 256, -1 and 1.5 are refused. An
// integer written 5.0 is refused even though it is whole.
TEST(TranslateToolCall, TurnsArgumentsIntoOneElementPerValue) {
  const std::vector<Case> cases = {
      {"the positional goes after --, whole, even with a dash",
       {{"words", "-rf --version"}},
       {"tool", "--json", "--", "-rf --version"},
       ""},
      {"true adds the switch, false nothing",
       {{"flag", true}, {"words", "x"}},
       {"tool", "--json", "--flag", "--", "x"},
       ""},
      {"false adds nothing", {{"flag", false}, {"words", "x"}}, {"tool", "--json", "--", "x"}, ""},
      {"a boolean given a string",
       {{"flag", "true"}, {"words", "x"}},
       {},
       "Type { key: flag, expected: true or false }"},
      {"a count repeats its switch",
       {{"loud", 3}, {"words", "x"}},
       {"tool", "--json", "--loud", "--loud", "--loud", "--", "x"},
       ""},
      {"a count of 0 adds nothing", {{"loud", 0}, {"words", "x"}}, {"tool", "--json", "--", "x"}, ""},
      {"a count past 255", {{"loud", 256}, {"words", "x"}}, {}, "Type { key: loud, expected: an integer }"},
      {"a negative count", {{"loud", -1}, {"words", "x"}}, {}, "Type { key: loud, expected: an integer }"},
      {"a fractional count", {{"loud", 1.5}, {"words", "x"}}, {}, "Type { key: loud, expected: an integer }"},
      {"the largest integer",
       {{"limit", 18446744073709551615ULL}, {"words", "x"}},
       {"tool", "--json", "--limit=18446744073709551615", "--", "x"},
       ""},
      {"an integer written 5.0", {{"limit", 5.0}, {"words", "x"}}, {}, "Type { key: limit, expected: an integer }"},
      {"a negative integer", {{"limit", -5}, {"words", "x"}}, {}, "Type { key: limit, expected: an integer }"},
      {"a list of texts, one element each",
       {{"source", {"a", "-b"}}, {"words", "x"}},
       {"tool", "--json", "--source=a", "--source=-b", "--", "x"},
       ""},
      {"an empty list", {{"source", json::array()}, {"words", "x"}}, {"tool", "--json", "--", "x"}, ""},
      {"a single text where a list is due",
       {{"source", "a"}, {"words", "x"}},
       {},
       "Type { key: source, expected: a list of strings }"},
      {"a number in a list of texts",
       {{"source", {1}}, {"words", "x"}},
       {},
       "Type { key: source, expected: a list of strings }"},
      {"a NUL inside a list", {{"source", {std::string("a\0b", 3)}}, {"words", "x"}}, {}, "Nul { key: source }"},
      {"a single number where integers are due",
       {{"id", 1}, {"words", "x"}},
       {},
       "Type { key: id, expected: a list of integers }"},
      {"a positional given an array", {{"words", {"a"}}}, {}, "Type { key: words, expected: a string }"},
      {"a NUL in a text", {{"note", std::string("a\0b", 3)}, {"words", "x"}}, {}, "Nul { key: note }"},
      {"spaces and quotes pass whole",
       {{"note", "a \"b\" 'c'"}, {"words", "x"}},
       {"tool", "--json", "--note=a \"b\" 'c'", "--", "x"},
       ""},
      {"the internal name of an option is unknown",
       {{"only", {"a"}}, {"words", "x"}},
       {},
       "Unknown { tool: tool, key: only }"},
      {"the first bad member by name wins",
       {{"zzz", 1}, {"limit", "x"}, {"words", "x"}},
       {},
       "Type { key: limit, expected: an integer }"},
      {"a missing required positional", {{"flag", true}}, {}, "Missing { tool: tool, key: words }"},
  };
  // The sample tool is built once and shared by every case.
  const Described tool = sample_tool();
  for (const auto& c : cases) {
    auto argv = translate_tool_call("tool", tool, c.arguments);
    if (c.error.empty()) {
      // ASSERT stops the whole test at the first case whose outcome differs, after printing the
      // unexpected error.
      ASSERT_TRUE(argv.ok()) << c.fault << ": " << argv.error().debug();
      EXPECT_EQ(*argv, c.argv) << c.fault;
    } else {
      ASSERT_FALSE(argv.ok()) << c.fault;
      EXPECT_EQ(argv.error().debug(), c.error) << c.fault;
    }
  }
}

// Uses the real search description. The timeout is always written out, as 20 when absent, and it
// sits before -- with the other options. A timeout of 0 and one of 301 give their own errors, and
// a missing query is reported before a bad timeout.
TEST(TranslateToolCall, SearchAlwaysCarriesItsDeadline) {
  auto described = read_command_description("search");
  ASSERT_TRUE(described.ok());
  const std::vector<Case> cases = {
      {"the default deadline is explicit",
       {{"query", "sea surface temperature"}},
       {"search", "--json", "--timeout=20", "--", "sea surface temperature"},
       ""},
      {"a given deadline, positionals still last",
       {{"timeout", 300}, {"query", "x"}},
       {"search", "--json", "--timeout=300", "--", "x"},
       ""},
      {"no deadline", {{"timeout", 0}, {"query", "x"}}, {}, "NoDeadline"},
      {"past the deadline", {{"timeout", 301}, {"query", "x"}}, {}, "LongDeadline(301)"},
      {"a deadline as a string",
       {{"timeout", "20"}, {"query", "x"}},
       {},
       "Type { key: timeout, expected: an integer }"},
      {"the missing query comes first", {{"timeout", 0}}, {}, "Missing { tool: search, key: query }"},
  };
  for (const auto& c : cases) {
    auto argv = translate_tool_call("search", *described, c.arguments);
    if (c.error.empty()) {
      ASSERT_TRUE(argv.ok()) << c.fault << ": " << argv.error().debug();
      EXPECT_EQ(*argv, c.argv) << c.fault;
    } else {
      ASSERT_FALSE(argv.ok()) << c.fault;
      EXPECT_EQ(argv.error().debug(), c.error) << c.fault;
    }
  }
}

// A missing arguments member, a null one and an empty object all give the bare command with
// --json. The request id 7 is carried into the Run.
TEST(HandleToolCall, SourcesWithoutArgumentsRunsExactlyTheCommand) {
  for (const json& params : {json{{"name", "sources"}}, json{{"name", "sources"}, {"arguments", nullptr}},
                             json{{"name", "sources"}, {"arguments", json::object()}}}) {
    RequestOutcome outcome = handle_tool_call(7, params);
    ASSERT_TRUE(std::holds_alternative<mcp::Run>(outcome)) << params.dump();
    EXPECT_EQ(std::get<mcp::Run>(outcome).args, (Argv{"sources", "--json"}));
    EXPECT_EQ(std::get<mcp::Run>(outcome).id, 7);
  }
}

TEST(ToolCallError, TextsCarryTheirHints) {
  EXPECT_EQ(ToolCallError{ToolCallError::LongDeadline{301}}.text(),
            "timeout 301 is past the 300 second deadline a search over MCP may have\n"
            "  Try:   pass a timeout from 1 to 300 seconds, or leave it out for the default");
  // The NoProgram error's inner message ends up as the single cause of the core::Error.
  const core::Error no_program =
      error_from_tool_call(ToolCallError{ToolCallError::NoProgram{core::Error("No such file or directory")}});
  EXPECT_EQ(no_program.causes(), (std::vector<std::string>{"No such file or directory"}));
}

}  // namespace
}  // namespace quorvane::mcp
