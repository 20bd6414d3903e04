#pragma once

// A tools/call checked and turned into the command line of a child run of the program. Values
// travel as one "--name=value" element each and positionals after "--", so no value a client
// sends can ever be read as an option.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "mcp/envelope.h"
#include "mcp/tool_definitions.h"

namespace quorvane::mcp {

// The most tool calls that run at once.
inline constexpr std::size_t max_running_calls = 4;

// Why a tool call (or the start of the server) cannot go on.
struct ToolCallError {
  struct Unknown {
    std::string tool, key;
  };
  struct Type {
    std::string key, expected;
  };
  struct Busy {};
  struct NoProgram {
    core::Error cause;
  };
  struct Nul {
    std::string key;
  };
  struct Missing {
    std::string tool, key;
  };
  struct NoDeadline {};
  struct LongDeadline {
    std::uint64_t timeout = 0;
  };
  std::variant<Unknown, Type, Busy, NoProgram, Nul, Missing, NoDeadline, LongDeadline> kind;

  // The message, "\n  Try:   " and the hint.
  std::string text() const;
  // The variant's name and fields, for test output.
  std::string debug() const;
};

core::Error error_from_tool_call(const ToolCallError& error);

// The command-line text of one value of an argument.
core::Result<std::string, ToolCallError> arg_value_text(const Arg& arg, const nlohmann::json& value);
// The explicit deadline a search over MCP always carries, or why the one given is refused.
core::Result<std::optional<std::string>, ToolCallError> timeout_argument(const std::vector<Arg>& args,
                                                                         const nlohmann::json& arguments);
void push_some_text(std::vector<std::string>& argv, std::optional<std::string> text);

// The argument vector of one call of `tool`, whose description is `described`.
core::Result<std::vector<std::string>, ToolCallError> translate_tool_call(const std::string& tool,
                                                                          const Described& described,
                                                                          const nlohmann::json& arguments);

// The tools/call branch of the request handler.
RequestOutcome handle_tool_call(const nlohmann::json& id, const nlohmann::json& params);

}  // namespace quorvane::mcp
