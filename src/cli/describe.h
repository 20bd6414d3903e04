#pragma once

// The command line described as data: every command with its arguments, every environment
// variable the program reads and its exit statuses. All of it is read from the one command table,
// so scripts, agents and the MCP server's tool schemas see exactly what the parser accepts.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argparse.h"

namespace quorvane::cli {

// A JSON array of the texts, in order.
nlohmann::json json_string_array(const std::vector<std::string>& texts);

// Whom a description is for: `help --json` shows the command line's own help lines; the MCP
// tool schemas take an argument's `tool_help` where it has one.
enum class HelpFor { CommandLine, Tools };

// One argument: its fifteen keys, every one always present.
nlohmann::json describe_arg(const ArgDef& arg, HelpFor reader = HelpFor::CommandLine);

// One command: name, about, visible aliases, its own non-hidden arguments and its subcommands,
// recursively.
nlohmann::json describe_command(const CommandDef& command, HelpFor reader = HelpFor::CommandLine);

// The top-level command whose name or any alias is `name`, described; nothing when none is.
std::optional<nlohmann::json> describe_subcommand(std::string_view name, HelpFor reader = HelpFor::CommandLine);

// Variable name to meaning, in byte order of the names.
std::map<std::string, std::string> environment_topic();
// The same as {"meaning", "name"} objects in name order.
nlohmann::json environment_rows();

struct ExitCode {
  int code;
  std::string_view meaning;
};
const std::vector<ExitCode>& exit_code_table();
// The exit codes as {"code", "meaning"} objects in table order.
nlohmann::json exit_codes_topic();

// The documents printed by `help --json` and its topics.
nlohmann::json surface_document();
nlohmann::json command_document(std::string_view topic);
nlohmann::json environment_document();
nlohmann::json exit_codes_document();

// The definition as the parser shows it: usage lines name the program as it was started, and
// help wraps at the width --help wraps at.
struct NamedCommand {
  CommandDef root;
  std::string bin_name;
  int width = 100;
};
NamedCommand build_named_cli_command();

// The terminal's width, else COLUMNS, else 100: the width help texts wrap at.
int help_width();

}  // namespace quorvane::cli
