#pragma once

// The program's command line as one table (global options, subcommands, their arguments and help
// texts) and the plain records read back from a successful parse.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/argparse.h"
#include "core/result.h"
#include "core/settings.h"
#include "engine/search_args.h"

namespace quorvane::cli {

enum class Shell : std::uint8_t { Bash, Elvish, Fish, Powershell, Zsh };

struct Sources {};
struct Inspect {
  std::string url;
  bool offline = false;
};
struct Mcp {};
struct Bench {
  std::vector<std::string> queries;  // none: the built-in set
  engine::Selection selection;
};
struct CacheInfo {};
struct Warm {
  bool dry_run = false;
};
struct Clear {
  bool dry_run = false;
};
using CacheAction = std::variant<CacheInfo, Warm, Clear>;
struct Doctor {};
struct Completion {
  Shell shell = Shell::Bash;
};
struct Man {};
struct Help {
  std::optional<std::string> topic;
};

// One alternative per subcommand, in the order of the command table.
using Command = std::variant<engine::Search, Sources, Inspect, Mcp, Bench, CacheAction, Doctor, Completion, Man, Help>;

struct Cli {
  bool quiet = false;
  std::uint8_t verbose = 0;
  bool json = false;
  core::ColorChoice color = core::ColorChoice::Auto;
  bool no_color = false;
  bool plain = false;
  bool no_progress = false;
  std::optional<std::string> cache_dir;
  std::uint64_t connect_timeout = 10;
  std::optional<Command> command;  // none: the overview screen
};

template <class T>
using Read = core::Result<T, ParseError>;

// The value sets, in their order; a value's position is its number in the records.
const std::vector<PossibleValue>& color_values();
const std::vector<PossibleValue>& sort_values();
const std::vector<PossibleValue>& category_values();
const std::vector<PossibleValue>& shell_values();
const std::vector<std::string>& help_topics();
// The ids that -s and -x accept, in registry order.
const std::vector<std::string>& source_ids();

// The whole definition, with the value lists folded into the long help. Built afresh per caller.
CommandDef build_cli_command();
// The definition without that last step (the man page reads this one).
CommandDef build_plain_cli_command();
// Moves the descriptions of an argument's values into its long help and hides the parser's own list.
void add_possible_values_help(CommandDef& command);

// The value named by `text` ignoring ASCII case, or the error text "invalid variant: {text}".
core::Result<core::ColorChoice, std::string> parse_color_choice(std::string_view text);

// One subcommand: its name, its definition for the parser, how its record is read back from a
// successful parse, and the group the overview screen lists it in (empty: not listed).
struct CommandEntry {
  std::string_view name;
  CommandDef (*define)(std::string name);
  Read<Command> (*read)(ArgMatches& own);
  std::string_view group;
};

inline constexpr std::size_t command_count = std::variant_size_v<Command>;

// Every subcommand, in the order of the Command alternatives; the only place a command is named.
const std::array<CommandEntry, command_count>& command_entries();

bool is_command_name(std::string_view name);

Read<Cli> cli_from_matches(ArgMatches matches);
Read<Command> command_from_matches(ArgMatches& matches);
Read<engine::Selection> selection_from_matches(ArgMatches& matches);
Read<CacheAction> cache_action_from_matches(ArgMatches& matches);

}  // namespace quorvane::cli
