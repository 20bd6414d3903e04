#pragma once

// The three tools and their input schemas, read back from the command line's description of the
// subcommands of the same names, so that what a client is shown is what the parser accepts.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace quorvane::mcp {

inline constexpr std::array<std::string_view, 3> mcp_tool_names{"search", "sources", "inspect"};

// The longest deadline a search over MCP may ask for, in seconds.
inline constexpr std::uint64_t mcp_search_deadline = 300;

enum class ArgType { String, Integer, Boolean, Count };

struct Arg {
  std::string name;
  std::optional<std::string> long_name;
  bool positional = false;
  ArgType type = ArgType::String;
  std::vector<std::string> values;
  std::vector<std::string> defaults;
  std::optional<std::uint64_t> minimum;
  std::optional<std::uint64_t> maximum;
  bool required = false;
  bool repeatable = false;
  std::optional<std::string> help;
};

struct Described {
  std::optional<std::string> about;
  std::vector<Arg> args;
};

// The name a client passes the argument under: the long name, else the name of a positional.
std::optional<std::string> property_name(const Arg& arg);
// The long name, else the name: how errors name an argument.
const std::string& arg_key(const Arg& arg);

core::Error no_command_to_describe(std::string_view name);

// Reads one subcommand description (as the command line describes itself) into its records; the
// search tool's timeout gets the bounds a tool call is held to.
core::Result<Described> read_described_json(std::string_view name, const nlohmann::json& description);
core::Result<Described> read_command_description(std::string_view name);

nlohmann::json default_json_value(ArgType type, std::string_view text);
std::optional<std::pair<std::string, nlohmann::json>> arg_json_schema(const Arg& arg);
nlohmann::json tool_definition(std::string_view name, const Described& described);

// Walks mcp_tool_names: each step gives the next tool's definition or the error of reading it.
class ToolDefinitions {
 public:
  bool done() const { return next_ >= mcp_tool_names.size(); }
  core::Result<nlohmann::json> next_tool_definition();

 private:
  std::size_t next_ = 0;
};

}  // namespace quorvane::mcp
