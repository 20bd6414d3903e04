#pragma once

// The command-line parser: one definition table in, matches or a structured error out.
// Definitions are plain data so that help, the JSON description, completion scripts and the man
// page can read them back; nothing here prints.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

// How an argument takes its values.
enum class ArgAction {
  Flag,    // no value; present means true
  Count,   // no value; the number of occurrences, stopping at 255
  Set,     // exactly one value; a second occurrence is an error
  Append,  // every occurrence adds its values to one list
};

enum class ValueType {
  Text,
  Path,      // any non-empty text, used as written
  Unsigned,  // decimal, optional leading "+", within `bits` and the optional range
};

struct PossibleValue {
  std::string name;
  std::string help;  // empty when the value has no description
  bool hidden = false;
};

struct ArgDef {
  std::string id;
  std::string long_name;  // without "--"; empty when there is none
  char short_name = 0;    // 0 when there is none
  std::vector<std::string> value_names;
  ArgAction action = ArgAction::Flag;
  ValueType type = ValueType::Text;
  unsigned bits = 64;  // width of an unsigned value: 8, 16, 32 or 64
  std::optional<std::uint64_t> minimum;
  std::optional<std::uint64_t> maximum;
  std::vector<PossibleValue> possible_values;  // a fixed value set when not empty
  bool hide_possible_values = false;
  std::vector<std::string> defaults;
  std::string env;  // environment variable read when the argument is absent; empty for none
  char delimiter = 0;
  bool required = false;
  bool global = false;
  bool hidden = false;
  bool hide_short_help = false;             // listed by --help only
  std::vector<std::string> conflicts_with;  // ids
  std::string help;
  std::string long_help;  // empty: --help shows `help`
  // The help line for a caller that hands values over as JSON under the bounds the MCP tools set,
  // where words about the command line's own spelling ("comma-separated", "0 waits for all") would
  // contradict the schema beside them. Empty: `help` serves both.
  std::string tool_help;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return action == ArgAction::Set || action == ArgAction::Append; }
};

struct CommandDef {
  std::string name;
  std::vector<std::string> aliases;         // visible
  std::vector<std::string> hidden_aliases;  // accepted, never listed
  std::string about;
  std::string long_about;
  std::string after_help;
  std::string after_long_help;
  std::string version;  // -V/--version only where set
  bool hidden = false;
  bool subcommand_required = false;  // given none, the parser shows this command's help
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;

  const ArgDef* find_arg(std::string_view id) const;
  ArgDef* find_arg(std::string_view id);
  const CommandDef* find_subcommand(std::string_view name_or_alias) const;
};

enum class ErrorKind {
  UnknownArgument,
  InvalidSubcommand,
  InvalidValue,
  ValueValidation,
  NoValue,  // an option that takes a value was given none
  ArgumentConflict,
  MissingRequiredArgument,
  MissingSubcommand,
  UnrecognizedSubcommand,
  InvalidUtf8,
  DisplayHelp,
  DisplayHelpOnMissingArgumentOrSubcommand,
  DisplayVersion,
};

// Everything the parser refuses, and the requests for help or the version, which end parsing the
// same way. Texts may carry style escapes; whoever prints them decides whether they stay.
struct ParseError {
  ErrorKind kind = ErrorKind::UnknownArgument;
  std::string message;               // the first line, without "error: "
  std::vector<std::string> context;  // further lines, printed as given
  std::string tip;                   // one suggestion; empty for none
  std::string usage;                 // the usage line after "Usage: "; empty for a raw message
  std::string text;                  // help or version text for the display kinds
};

// A message of the program's own, printed as "error: " and the message, with no usage line.
ParseError make_usage_error(ErrorKind kind, std::string message);

bool is_display_kind(ErrorKind kind);

// The text the parser would print for the error: "error: ...", context, tip, usage, hint; or the
// help or version text. Styled; strip the escapes for a stream without colour.
std::string render_error(const ParseError& error);

// Values by argument id, and at most one chosen subcommand with matches of its own.
// Every value is kept as the text that was validated; the typed readers convert it back.
class ArgMatches {
 public:
  struct Sub;

  void set(const std::string& id, std::vector<std::string> values) { values_[id] = std::move(values); }
  void append(const std::string& id, std::string value) { values_[id].push_back(std::move(value)); }
  bool contains(std::string_view id) const { return values_.find(std::string(id)) != values_.end(); }
  const std::vector<std::string>* values(std::string_view id) const;

  // Each reader removes the id. A one-value reader gives nothing when the id holds no value.
  std::optional<std::string> take_one(std::string_view id);
  std::vector<std::string> take_many(std::string_view id);
  std::optional<bool> take_flag(std::string_view id);
  std::optional<std::uint64_t> take_u64(std::string_view id);

  void set_subcommand(std::string name, ArgMatches matches);
  // The chosen subcommand, moved out; nothing when none was chosen.
  std::unique_ptr<Sub> take_subcommand();
  const Sub* subcommand() const { return sub_.get(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::unique_ptr<Sub> sub_;
};

struct ArgMatches::Sub {
  std::string name;
  ArgMatches matches;
};

// Where variables come from; tests hand in their own.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_env();

struct ParseOptions {
  std::string bin_name = "quorvane";  // the program name that usage lines and help show
  int help_width = 100;
  EnvLookup env;  // process_env() when empty
};

struct ParseResult {
  std::optional<ArgMatches> matches;
  std::optional<ParseError> error;
  bool ok() const { return matches.has_value(); }
};

// `args` excludes the program name.
ParseResult parse(const CommandDef& root, const std::vector<std::string>& args, const ParseOptions& options);

// Reading a definition back, for the parser and the help alike.

// "<NAME>" for each value name ("<id>" without one), separated by spaces.
std::string value_placeholder(const ArgDef& arg);
// The names of the possible values that are not hidden, in order.
std::vector<std::string> visible_values(const ArgDef& arg);
// The chain of commands from the root down `path`, as far as the names lead.
std::vector<const CommandDef*> command_chain(const CommandDef& root, const std::vector<std::string>& path);
// Global arguments of the ancestors, nearest first, as the command at the end of `chain` accepts them.
std::vector<const ArgDef*> inherited_globals(const std::vector<const CommandDef*>& chain);

// Help styles, as SGR sequences.
namespace help_style {
inline constexpr std::string_view header = "\x1b[1m\x1b[34m";
inline constexpr std::string_view error = "\x1b[1m\x1b[31m";
inline constexpr std::string_view usage = "\x1b[1m\x1b[34m";
inline constexpr std::string_view literal = "\x1b[1m\x1b[32m";
inline constexpr std::string_view placeholder = "\x1b[33m";
inline constexpr std::string_view valid = "\x1b[1m\x1b[32m";
inline constexpr std::string_view invalid = "\x1b[33m";
inline constexpr std::string_view reset = "\x1b[0m";
}  // namespace help_style

std::string styled(std::string_view style, std::string_view text);

}  // namespace quorvane::cli
