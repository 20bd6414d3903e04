/*
 * Turns the command table into JSON documents for `help --json` and tool schemas, and builds the
 * environment and exit-code tables. describe_command recurses over subcommands and calls
 * describe_arg for every non-hidden argument. The document functions wrap those results with a
 * schema tag. Each call rebuilds the table from build_cli_command, so nothing is kept between
 * calls. help_width picks the wrap width that build_named_cli_command hands to the parser.
 */
#include "cli/describe.h"

#include <cstdlib>

#include "build_config.h"
#include "cli/command_table.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/term.h"
#include "core/text.h"

namespace quorvane::cli {

namespace {

nlohmann::json text_or_null(std::string_view text) {
  // Empty strings become JSON null, so an absent long name, env name or help reads as null rather
  // than "".
  if (text.empty()) return nullptr;
  return std::string(text);
}

std::string_view type_of(const ArgDef& arg) {
  // Count is tested before Flag and before the value type, so a counted argument is 'count'
  // whatever its type.
  if (arg.action == ArgAction::Count) return "count";
  if (arg.action == ArgAction::Flag) return "boolean";
  if (arg.type == ValueType::Unsigned) return "integer";
  return "string";
}

nlohmann::json values_of(const ArgDef& arg) {
  // A flag's values are always true and false; a counter has none and shows an empty array.
  if (arg.action == ArgAction::Flag) return json_string_array({"true", "false"});
  if (arg.action == ArgAction::Count) return nlohmann::json::array();
  std::vector<std::string> names;
  for (const auto& value : arg.possible_values) names.push_back(value.name);
  return json_string_array(names);
}

nlohmann::json value_of(const ArgDef& arg) {
  if (!arg.takes_value() || arg.value_names.empty()) return nullptr;
  // Several value names are joined, e.g. {"KEY", "VALUE"} gives "KEY VALUE".
  return core::join_strings(arg.value_names, " ");
}

nlohmann::json bound_or_null(const std::optional<std::uint64_t>& bound) {
  if (!bound) return nullptr;
  return *bound;
}

std::string plain(std::string_view text) { return core::strip_escapes(text); }

}  // namespace

nlohmann::json json_string_array(const std::vector<std::string>& texts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

nlohmann::json describe_arg(const ArgDef& arg, HelpFor reader) {
  std::vector<std::string> defaults;
  // Defaults go through utf8_lossy before entering the JSON array, as env names do in
  // environment_topic.
  for (const auto& value : arg.defaults) defaults.push_back(core::utf8_lossy(value));
  nlohmann::json out = nlohmann::json::object();
  out["name"] = arg.id;
  out["long"] = text_or_null(arg.long_name);
  out["short"] = arg.short_name != 0 ? nlohmann::json(std::string(1, arg.short_name)) : nlohmann::json(nullptr);
  out["positional"] = arg.positional();
  out["type"] = type_of(arg);
  out["value"] = value_of(arg);
  out["values"] = values_of(arg);
  out["default"] = json_string_array(defaults);
  out["minimum"] = bound_or_null(arg.minimum);
  out["maximum"] = bound_or_null(arg.maximum);
  out["env"] = text_or_null(arg.env);
  out["required"] = arg.required;
  out["repeatable"] = arg.action == ArgAction::Append || arg.action == ArgAction::Count;
  out["global"] = arg.global;
  // Tool readers get tool_help only when it is non-empty; otherwise they share the command-line
  // help, and either way escapes are stripped.
  const bool tool_text = reader == HelpFor::Tools && !arg.tool_help.empty();
  out["help"] = text_or_null(plain(tool_text ? arg.tool_help : arg.help));
  return out;
}

nlohmann::json describe_command(const CommandDef& command, HelpFor reader) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = command.name;
  out["about"] = text_or_null(plain(command.about));
  out["aliases"] = json_string_array(command.aliases);
  nlohmann::json args = nlohmann::json::array();
  for (const auto& arg : command.args) {
    if (!arg.hidden) args.push_back(describe_arg(arg, reader));
  }
  out["args"] = std::move(args);
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& sub : command.subcommands) commands.push_back(describe_command(sub, reader));
  out["commands"] = std::move(commands);
  return out;
}

std::optional<nlohmann::json> describe_subcommand(std::string_view name, HelpFor reader) {
  // The returned JSON is built from the local root, so it stays valid after root is destroyed.
  const CommandDef root = build_cli_command();
  const CommandDef* found = root.find_subcommand(name);
  if (found == nullptr) return std::nullopt;
  return describe_command(*found, reader);
}

std::map<std::string, std::string> environment_topic() {
  std::map<std::string, std::string> table;
  const CommandDef root = build_cli_command();
  // Depth first from the root; an argument shared by several commands gives the same row each time.
  std::vector<const CommandDef*> work{&root};
  while (!work.empty()) {
    const CommandDef* command = work.back();
    work.pop_back();
    for (const auto& arg : command->args) {
      if (arg.long_name.empty() || arg.env.empty()) continue;
      // insert_or_assign lets a later entry replace an earlier one for the same variable, so
      // credential keys and the fixed rows below override rows taken from arguments.
      table.insert_or_assign(core::utf8_lossy(arg.env), "--" + arg.long_name + ": " + plain(arg.help));
    }
    for (const auto& sub : command->subcommands) work.push_back(&sub);
  }
  for (const core::CredentialKey key : core::credential_keys) {
    table.insert_or_assign(std::string(core::env_name(key)), "API key, get one at " + std::string(core::key_page(key)));
  }
  table.insert_or_assign("QUORVANE_CACHE_MAX_MB", "cache size budget in whole megabytes, 1 to 10000; 30 by default");
  static constexpr std::pair<std::string_view, std::string_view> fixed[] = {
      {"KAGGLE_CONFIG_DIR", "where the Kaggle CLI keeps its token"},
      {"NO_COLOR", "any non-empty value turns color off"},
      {"CLICOLOR_FORCE", "1 keeps color on, even through a pipe"},
      {"ALL_PROXY", "proxy for every request; else HTTPS_PROXY, then HTTP_PROXY"},
      {"NO_PROXY", "hosts that skip the proxy"},
      {"SSL_CERT_FILE", "Linux: PEM file of root certificates trusted instead of the system's"},
      {"SSL_CERT_DIR", "Linux: directories of root certificates trusted instead of the system's"},
      {"XDG_CONFIG_HOME", "parent of the config directory (credentials.toml)"},
      {"XDG_CACHE_HOME", "parent of the cache directory"},
      {"XDG_STATE_HOME", "parent of the state directory"},
      {"COLUMNS", "line width for results; for help only off a terminal"},
  };
  for (const auto& [name, meaning] : fixed) table.insert_or_assign(std::string(name), std::string(meaning));
  return table;
}

nlohmann::json environment_rows() {
  nlohmann::json rows = nlohmann::json::array();
  // The map iterates in byte order of names, so rows come out sorted, e.g. ALL_PROXY before
  // COLUMNS.
  for (const auto& [name, meaning] : environment_topic()) rows.push_back({{"meaning", meaning}, {"name", name}});
  return rows;
}

const std::vector<ExitCode>& exit_code_table() {
  static const std::vector<ExitCode> table{
      {0, "success; for search, at least one source answered, even with no results"},
      {1, "failure: an error, every source failed or none could run, or a catalog failed to download"},
      {2, "usage error: an unknown command, flag or value"},
      {130, "interrupted by Ctrl-C"},
  };
  return table;
}

nlohmann::json exit_codes_topic() {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : exit_code_table()) rows.push_back({{"code", row.code}, {"meaning", std::string(row.meaning)}});
  return rows;
}

nlohmann::json surface_document() {
  return {
      {"command", describe_command(build_cli_command())},
      {"environment", environment_rows()},
      {"exit_codes", exit_codes_topic()},
      {"name", "quorvane"},
      {"schema", "quorvane-surface/1"},
      {"version", build::version},
  };
}

nlohmann::json command_document(std::string_view topic) {
  auto described = describe_subcommand(topic);
  return {
      {"command", described ? std::move(*described) : nlohmann::json(nullptr)},
      {"schema", "quorvane-command/1"},
  };
}

nlohmann::json environment_document() {
  return {{"schema", "quorvane-environment/1"}, {"variables", environment_rows()}};
}

nlohmann::json exit_codes_document() { return {{"codes", exit_codes_topic()}, {"schema", "quorvane-exit-codes/1"}}; }

int help_width() {
  // A terminal's own width wins; COLUMNS is read only when there is no terminal size or it reports
  // zero columns.
  if (auto size = core::terminal_size(); size && size->cols > 0) return static_cast<int>(size->cols);
  if (const char* columns = std::getenv("COLUMNS")) {
    std::string_view text(columns);
    // Only 1 to 6 plain digits are parsed, which keeps atoi within int range: "80" gives 80, while
    // "0", "-5", "80px" or "1234567" fall through to 100.
    if (!text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string_view::npos) {
      int value = std::atoi(columns);
      if (value > 0) return value;
    }
  }
  return 100;
}

// Pairs a fresh table with the name the program was started as and the help width, so usage lines
// and wrapping match --help.
NamedCommand build_named_cli_command() { return NamedCommand{build_cli_command(), core::invoked_name(), help_width()}; }

}  // namespace quorvane::cli
