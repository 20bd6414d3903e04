/*
 * Tests the JSON description of the command-line surface: the whole-surface document, the
 * per-subcommand and per-topic documents, the environment table and the exit codes. The helpers
 * walk the described tree depth-first and collect each command with its path of names, so a test
 * can look up a command by path and an argument by name. Several tests check the description
 * against the parser's own definition (build_cli_command, describe_arg) and against the rendered
 * help, so stated bounds, options and variables cannot drift apart. The other tests pin the exact
 * key sets, types and values that a client reads back.
 */
#include "cli/describe.h"

#include <gtest/gtest.h>

#include <set>

#include "cli/command_table.h"
#include "cli/help_render.h"
#include "core/credentials.h"
#include "core/term.h"
#include "sources/registry.h"

namespace quorvane::cli {
namespace {

using nlohmann::json;

// Every described command with the path of names that leads to it from the root.
void walk(const json& command, std::vector<std::string> path,
          std::vector<std::pair<std::vector<std::string>, json>>& out) {
  // Pre-order: a command is recorded before its subcommands, so the root comes first, with an
  // empty path.
  out.emplace_back(path, command);
  for (const auto& sub : command["commands"]) {
    // Each subcommand gets its own copy of the path with its name appended, so sibling names never
    // leak into one another's paths.
    auto below = path;
    below.push_back(sub["name"].get<std::string>());
    walk(sub, below, out);
  }
}

std::vector<std::pair<std::vector<std::string>, json>> every_described_command() {
  std::vector<std::pair<std::vector<std::string>, json>> out;
  // Builds the whole surface document again on every call; the root sits under "command" and has
  // the empty path.
  walk(surface_document()["command"], {}, out);
  return out;
}

// Matches on the "name" key, which holds the argument's id. Returns a pointer into the given json,
// so callers keep that command in a local for as long as they use the result; returns nullptr when
// no argument has the id.
const json* find_arg(const json& command, std::string_view id) {
  for (const auto& arg : command["args"]) {
    if (arg["name"] == id) return &arg;
  }
  return nullptr;
}

// Linear search for an exact path: {"cache", "warm"} matches only the warm action under cache, and
// {} matches the root. Returns a copy.
json described(const std::vector<std::string>& path) {
  for (const auto& [at, command] : every_described_command()) {
    if (at == path) return command;
  }
  // A non-fatal failure is recorded and an empty object is returned, so the rest of the test still
  // runs.
  ADD_FAILURE() << "no command at the path";
  return json::object();
}

// Keys come in the order the object iterates. For nlohmann::json's default map that order is
// sorted, which is why the expected key lists below are alphabetical.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The commands in the table's order.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  // The test compares against this table order, not against a sorted order.
  for (const CommandEntry& entry : command_entries()) names.emplace_back(entry.name);
  return names;
}

bool string_or_null(const json& value) { return value.is_string() || value.is_null(); }
bool integer_or_null(const json& value) { return value.is_number_integer() || value.is_null(); }
bool array_of_strings(const json& value) {
  // An empty array passes, because std::all_of is true on an empty range; so [] counts as an array
  // of strings.
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& item) { return item.is_string(); });
}

// The fields the MCP server reads back: a missing key or a changed type breaks its tool schemas.
TEST(Describe, EveryCommandAndArgumentHasItsKeysWithTheirTypes) {
  // Exact list equality: an extra key fails just as a missing one does.
  const std::vector<std::string> command_keys{"about", "aliases", "args", "commands", "name"};
  const std::vector<std::string> arg_keys{"default",  "env",     "global", "help",       "long",
                                          "maximum",  "minimum", "name",   "positional", "repeatable",
                                          "required", "short",   "type",   "value",      "values"};
  std::size_t args_seen = 0;
  for (const auto& [path, command] : every_described_command()) {
    SCOPED_TRACE(command.dump());
    EXPECT_EQ(keys_of(command), command_keys);
    EXPECT_TRUE(command["name"].is_string());
    EXPECT_TRUE(string_or_null(command["about"]));
    EXPECT_TRUE(array_of_strings(command["aliases"]));
    EXPECT_TRUE(command["args"].is_array());
    EXPECT_TRUE(command["commands"].is_array());
    for (const auto& arg : command["args"]) {
      SCOPED_TRACE(arg.dump());
      ++args_seen;
      EXPECT_EQ(keys_of(arg), arg_keys);
      EXPECT_TRUE(arg["name"].is_string());
      EXPECT_TRUE(string_or_null(arg["long"]));
      // A short name, when present, is exactly one character.
      EXPECT_TRUE(arg["short"].is_null() || (arg["short"].is_string() && arg["short"].get<std::string>().size() == 1));
      EXPECT_TRUE(arg["positional"].is_boolean());
      EXPECT_TRUE(arg["type"] == "count" || arg["type"] == "boolean" || arg["type"] == "integer" ||
                  arg["type"] == "string");
      EXPECT_TRUE(string_or_null(arg["value"]));
      EXPECT_TRUE(array_of_strings(arg["values"]));
      EXPECT_TRUE(array_of_strings(arg["default"]));
      EXPECT_TRUE(integer_or_null(arg["minimum"]));
      EXPECT_TRUE(integer_or_null(arg["maximum"]));
      EXPECT_TRUE(string_or_null(arg["env"]));
      EXPECT_TRUE(arg["required"].is_boolean());
      EXPECT_TRUE(arg["repeatable"].is_boolean());
      EXPECT_TRUE(arg["global"].is_boolean());
      EXPECT_TRUE(string_or_null(arg["help"]));
      // What a client builds a schema from must agree with itself.
      EXPECT_EQ(arg["positional"].get<bool>(), arg["long"].is_null() && arg["short"].is_null());
      if (arg["type"] == "boolean") {
        EXPECT_TRUE(arg["value"].is_null());
        // Switches state their two values as the strings "true" and "false", not as JSON booleans.
        EXPECT_EQ(arg["values"], json({"true", "false"}));
      }
      if (arg["type"] == "count") {
        // A counted flag can only accumulate when it may be given more than once.
        EXPECT_TRUE(arg["repeatable"].get<bool>());
      }
    }
  }
  // Guards against an empty or truncated description passing the loops above without checking
  // anything.
  EXPECT_GT(args_seen, 20u);
}

TEST(Describe, PerSourceAsWorkedOut) {
  const json search = described({"search"});
  const json* arg = find_arg(search, "per_source");
  ASSERT_NE(arg, nullptr);
  // Full equality pins every field. The 1 to 100 range appears both in the help text and as
  // integer bounds, and the default is a one-string array.
  EXPECT_EQ(*arg, json::parse(R"json({
    "default": ["10"], "env": "QUORVANE_PER_SOURCE", "global": false,
    "help": "How many results to ask each source for (1-100)", "long": "per-source", "maximum": 100,
    "minimum": 1, "name": "per_source", "positional": false, "repeatable": false, "required": false,
    "short": null, "type": "integer", "value": "N", "values": []
  })json"));
}

// One row per argument: where the command sits, the argument's id, and the subset of fields to
// check.
struct ArgCase {
  std::vector<std::string> path;
  std::string id;
  std::string expected;  // the fields named here, as JSON; the others are not checked by this row
};

TEST(Describe, ArgumentsOfEachKind) {
  const ArgCase cases[] = {
      // A switch: two possible values, no value name, no stated default.
      {{"search"},
       "refresh",
       R"({"type": "boolean", "value": null, "values": ["true", "false"], "default": [], "repeatable": false})"},
      // The counted flag is repeatable and has no value set.
      {{},
       "verbose",
       R"({"type": "count", "repeatable": true, "default": [], "values": [], "short": "v", "global": true})"},
      {{},
       "connect_timeout",
       R"({"type": "integer", "minimum": 1, "maximum": null, "default": ["10"], "env": "QUORVANE_CONNECT_TIMEOUT"})"},
      {{"search"}, "timeout", R"({"type": "integer", "minimum": null, "maximum": null, "default": ["20"]})"},
      {{"search"}, "limit", R"({"type": "integer", "minimum": null, "maximum": null, "short": "n", "value": "N"})"},
      // Value sets are strings, whatever the parser does with them.
      {{},
       "color",
       R"({"type": "string", "values": ["auto", "always", "never"], "default": ["auto"], "value": "WHEN"})"},
      {{"search"}, "sort", R"({"type": "string", "values": ["relevance", "newest"], "default": ["relevance"]})"},
      {{}, "cache_dir", R"({"type": "string", "env": "QUORVANE_CACHE_DIR", "value": "DIR", "default": []})"},
      {{"search"},
       "query",
       R"({"positional": true, "long": null, "short": null, "required": true, "repeatable": true, "value": "QUERY"})"},
      {{"bench"}, "queries", R"({"positional": true, "required": false, "repeatable": true})"},
      {{"inspect"}, "url", R"({"positional": true, "required": true, "repeatable": false, "type": "string"})"},
      {{"completion"}, "shell", R"({"values": ["bash", "elvish", "fish", "powershell", "zsh"], "required": true})"},
      {{"cache", "warm"},
       "dry_run",
       R"({"help": "List the catalogs that would be downloaded, and download none", "type": "boolean"})"},
      {{"cache", "clear"}, "dry_run", R"({"help": "Report what would be deleted, and delete nothing"})"},
      {{"bench"}, "exclude", R"({"env": "QUORVANE_EXCLUDE", "repeatable": true, "value": "IDS"})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id);
    const json command = described(row.path);
    const json* arg = find_arg(command, row.id);
    ASSERT_NE(arg, nullptr);
    const json expected = json::parse(row.expected);
    // Only the keys named in the row are compared. For example, the "refresh" row checks five
    // fields and leaves the rest to other tests.
    for (const auto& [key, value] : expected.items()) EXPECT_EQ((*arg)[key], value) << key;
  }
}

// The value sets come from the source registry, the category table and the command table, so a new
// source, category or command extends the expectation with no edit here.
TEST(Describe, FixedValueSetsListEveryValueHelpHides) {
  std::vector<std::string> ids;
  for (const auto& spec : sources::source_registry()) ids.emplace_back(spec.id);
  for (const auto& path : {std::vector<std::string>{"search"}, std::vector<std::string>{"bench"}}) {
    const json command = described(path);
    EXPECT_EQ((*find_arg(command, "only"))["values"], json(ids));
    EXPECT_EQ((*find_arg(command, "exclude"))["values"], json(ids));
    std::vector<std::string> categories;
    for (const auto& info : core::categories) categories.emplace_back(info.name);
    EXPECT_EQ((*find_arg(command, "categories"))["values"], json(categories));
  }
  // Every command is a topic, then the two that are no command.
  std::vector<std::string> topics = command_names();
  // Help topics are the top-level command names in table order, followed by the two topics that
  // are not commands.
  topics.insert(topics.end(), {"environment", "exit-codes"});
  const json help = described({"help"});
  EXPECT_EQ((*find_arg(help, "topic"))["values"], json(topics));
}

// The bounds are stated per argument; this keeps them equal to what the parser enforces.
TEST(Describe, StatedBoundsAreTheParsersRanges) {
  // Walks the parser's own definition with an explicit stack. Visiting order does not matter,
  // because each argument is checked on its own.
  const CommandDef root = build_cli_command();
  std::vector<const CommandDef*> work{&root};
  while (!work.empty()) {
    const CommandDef* command = work.back();
    work.pop_back();
    for (const auto& arg : command->args) {
      SCOPED_TRACE(arg.id);
      const json description = describe_arg(arg);
      // An unset optional bound must be described as null and a set one as the same integer; e.g.
      // per_source's 1 and 100 come straight from arg.minimum and arg.maximum.
      EXPECT_EQ(description["minimum"], arg.minimum ? json(*arg.minimum) : json(nullptr));
      EXPECT_EQ(description["maximum"], arg.maximum ? json(*arg.maximum) : json(nullptr));
    }
    for (const auto& sub : command->subcommands) work.push_back(&sub);
  }
}

// The bounds belong to the argument, not to its name: a renamed or newly bounded argument states
// its own, and a name alone states none.
TEST(Describe, BoundsAreTheArgumentsOwn) {
  struct Case {
    const char* id;
    std::optional<std::uint64_t> minimum;
    std::optional<std::uint64_t> maximum;
  };
  // The rows reuse real ids with other bounds. per_source here states none even though the real
  // one states 1 and 100, which shows describe_arg reads the ArgDef fields, not a table keyed by
  // id.
  const Case cases[] = {
      {"per_source", std::nullopt, std::nullopt},
      {"connect_timeout", 5, std::nullopt},
      {"retries", 2, 9},
      {"pages", std::nullopt, 0},
      {"huge", 0, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ArgDef arg;
    arg.id = c.id;
    arg.long_name = "x";
    arg.action = ArgAction::Set;
    arg.type = ValueType::Unsigned;
    arg.minimum = c.minimum;
    arg.maximum = c.maximum;
    const json description = describe_arg(arg);
    EXPECT_EQ(description["minimum"], c.minimum ? json(*c.minimum) : json(nullptr));
    EXPECT_EQ(description["maximum"], c.maximum ? json(*c.maximum) : json(nullptr));
    // The largest unsigned value and a maximum of 0 must not appear as negative numbers; a signed
    // conversion would turn UINT64_MAX into -1.
    EXPECT_EQ(description.dump().find("-1"), std::string::npos);
  }
}

// Pins the top-level keys and identifiers of the surface document, then checks that the root is
// described once, with its own arguments and its commands.
TEST(Describe, SurfaceHoldsTheRootOnceAndEveryCommand) {
  const json surface = surface_document();
  EXPECT_EQ(keys_of(surface),
            (std::vector<std::string>{"command", "environment", "exit_codes", "name", "schema", "version"}));
  EXPECT_EQ(surface["schema"], "quorvane-surface/1");
  EXPECT_EQ(surface["name"], "quorvane");
  EXPECT_EQ(surface["version"], "0.8.0");
  const json& root = surface["command"];
  EXPECT_EQ(root["name"], "quorvane");
  std::vector<std::string> globals;
  for (const auto& arg : root["args"]) {
    globals.push_back(arg["name"].get<std::string>());
    // Every root argument is marked global except json and plain, which are listed at the root but
    // not marked global.
    EXPECT_TRUE(arg["global"].get<bool>() || arg["name"] == "json" || arg["name"] == "plain") << arg["name"];
  }
  // The parser's own -h and -V are no arguments of the definition.
  EXPECT_EQ(globals, (std::vector<std::string>{"quiet", "verbose", "json", "color", "no_color", "plain", "no_progress",
                                               "cache_dir", "connect_timeout"}));
  std::vector<std::string> names;
  for (const auto& command : root["commands"]) names.push_back(command["name"].get<std::string>());
  // Top-level commands appear in the order of the command table.
  EXPECT_EQ(names, command_names());
  std::vector<std::string> actions;
  const json cache = described({"cache"});
  for (const auto& action : cache["commands"]) actions.push_back(action["name"].get<std::string>());
  EXPECT_EQ(actions, (std::vector<std::string>{"info", "warm", "clear"}));
  // The embedded environment and exit-code sections are the same rows that their own documents and
  // topics produce.
  EXPECT_EQ(surface["environment"], environment_rows());
  EXPECT_EQ(surface["exit_codes"], exit_codes_topic());
}

TEST(Describe, ASubcommandHasOnlyItsOwnArguments) {
  // describe_subcommand returns an optional description. A found one lists only its own arguments,
  // with none of the root's globals.
  const auto search = describe_subcommand("search");
  ASSERT_TRUE(search);
  EXPECT_EQ((*search)["aliases"], json({"s"}));
  EXPECT_EQ((*search)["about"], "Search every source at once, merged, deduplicated and ranked");
  std::vector<std::string> ids;
  for (const auto& arg : (*search)["args"]) ids.push_back(arg["name"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"query", "only", "exclude", "categories", "per_source", "limit", "sort",
                                           "refresh", "offline", "timeout"}));
  // A command with no arguments still has an array, empty rather than null.
  EXPECT_EQ((*describe_subcommand("sources"))["args"], json::array());
}

TEST(Describe, ToolsReadTheirOwnHelpLinesAndNothingElseDiffers) {
  // The command line keeps its own words; a tool, handed JSON arrays and a deadline of at least a
  // second, is not told about separators or a 0.
  const std::map<std::string, std::pair<std::string, std::string>> changed{
      {"only",
       {"Only these sources, comma-separated (see `quorvane sources`). Naming a source is the only way to ask an "
        "opt-in one",
        "Only these sources (see `quorvane sources`). Naming a source is the only way to ask an opt-in one"}},
      {"exclude", {"Leave these sources out, comma-separated", "Leave these sources out"}},
      {"categories",
       {"Only sources in these categories, comma-separated (see `quorvane sources`)",
        "Only sources in these categories (see `quorvane sources`)"}},
      {"timeout",
       {"Seconds to wait for slow sources before printing; 0 waits for all",
        "Seconds to wait for slow sources before printing"}},
  };
  // For each command the tool-facing description may differ from the command-line one only in the
  // help of the four arguments listed above. Each changed tool help is checked, then overwritten
  // with the command-line text, and the whole documents must then be equal.
  for (const std::string_view name : {"search", "bench", "sources", "inspect"}) {
    const auto command_line = describe_subcommand(name);
    auto tools = describe_subcommand(name, HelpFor::Tools);
    ASSERT_TRUE(command_line && tools) << name;
    // Arguments are paired by position, so both lists must have the same length first.
    ASSERT_EQ((*command_line)["args"].size(), (*tools)["args"].size()) << name;
    for (std::size_t i = 0; i < (*tools)["args"].size(); ++i) {
      json& tool_arg = (*tools)["args"][i];
      const json& arg = (*command_line)["args"][i];
      const auto found = changed.find(arg["name"].get<std::string>());
      if (found != changed.end()) {
        EXPECT_EQ(arg["help"], found->second.first) << name;
        EXPECT_EQ(tool_arg["help"], found->second.second) << name;
        tool_arg["help"] = arg["help"];
      }
    }
    EXPECT_EQ(*tools, *command_line) << name;
  }
}

// Lookup is by exact, case-sensitive name or alias among top-level commands only. "s" resolves to
// search, while "Search", a nested action and a help-only topic all miss.
TEST(Describe, SubcommandsAreFoundByNameOrAlias) {
  struct Case {
    std::string_view name;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"s", "search"},          {"search", "search"},   {"man", "man"},
      {"cache", "cache"},       {"warm", std::nullopt},  // only top-level commands are topics
      {"Search", std::nullopt}, {"", std::nullopt},     {"environment", std::nullopt},
  };
  for (const auto& row : cases) {
    auto description = describe_subcommand(row.name);
    EXPECT_EQ(description.has_value(), row.found.has_value()) << row.name;
    if (description && row.found) {
      EXPECT_EQ((*description)["name"], *row.found);
    }
    // command_document always carries its schema, even on a miss; only its "command" becomes null.
    const json document = command_document(row.name);
    EXPECT_EQ(document["schema"], "quorvane-command/1");
    EXPECT_EQ(document["command"].is_null(), !row.found.has_value()) << row.name;
  }
}

// The environment topic maps each variable to its meaning. Option rows read "--long: help", and
// credential rows share a fixed opening.
TEST(Describe, EnvironmentTableInNameOrder) {
  const auto table = environment_topic();
  // The exact count catches any added or dropped variable, including the credential keys.
  EXPECT_EQ(table.size(), 26u);
  const std::map<std::string, std::string> expected_rows{
      {"QUORVANE_PER_SOURCE", "--per-source: How many results to ask each source for (1-100)"},
      {"QUORVANE_EXCLUDE", "--exclude: Leave these sources out, comma-separated"},
      {"QUORVANE_LIMIT", "--limit: How many merged results to print"},
      {"QUORVANE_TIMEOUT", "--timeout: Seconds to wait for slow sources before printing; 0 waits for all"},
      {"QUORVANE_CACHE_DIR", "--cache-dir: Keep the cache here instead of the platform cache directory"},
      {"QUORVANE_CACHE_MAX_MB", "cache size budget in whole megabytes, 1 to 10000; 30 by default"},
      {"COLUMNS", "line width for results; for help only off a terminal"},
      {"NO_COLOR", "any non-empty value turns color off"},
  };
  for (const auto& [name, meaning] : expected_rows) EXPECT_EQ(table.at(name), meaning) << name;
  for (const auto key : core::credential_keys) {
    const std::string meaning = table.at(std::string(core::env_name(key)));
    EXPECT_TRUE(meaning.starts_with("API key, get one at https://")) << meaning;
  }
  const json rows = environment_rows();
  ASSERT_EQ(rows.size(), table.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(keys_of(rows[i]), (std::vector<std::string>{"meaning", "name"}));
    // Strictly increasing names prove the rows are sorted and hold no duplicate.
    if (i > 0) {
      EXPECT_LT(rows[i - 1]["name"].get<std::string>(), rows[i]["name"].get<std::string>());
    }
  }
  // The environment document wraps exactly these rows under its own schema.
  EXPECT_EQ(environment_document(), json({{"schema", "quorvane-environment/1"}, {"variables", rows}}));
}

TEST(Describe, ExitCodesInOrderAsIntegers) {
  const json document = exit_codes_document();
  EXPECT_EQ(document["schema"], "quorvane-exit-codes/1");
  std::vector<int> codes;
  for (const auto& row : document["codes"]) {
    EXPECT_TRUE(row["code"].is_number_integer());
    EXPECT_TRUE(row["meaning"].is_string());
    codes.push_back(row["code"].get<int>());
  }
  // The codes come out in this order, each as a JSON integer rather than a string.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 130}));
}

// Built by hand to show that descriptions are plain text: escape sequences are stripped from about
// and help, and hidden aliases and hidden arguments are left out.
TEST(Describe, PlainTextOnlyAndStringArrays) {
  CommandDef command;
  command.name = "x";
  command.about = "\x1b[1mbold\x1b[0m about";
  command.aliases = {"y", "z"};
  command.hidden_aliases = {"secret"};
  ArgDef visible;
  visible.id = "shown";
  visible.long_name = "shown";
  visible.help = "\x1b[32mgreen\x1b[0m help";
  ArgDef hidden;
  hidden.id = "hidden";
  hidden.long_name = "hidden";
  hidden.hidden = true;
  command.args = {visible, hidden};
  const json described_command = describe_command(command);
  EXPECT_EQ(described_command["about"], "bold about");
  EXPECT_EQ(described_command["aliases"], json({"y", "z"}));
  // Only the visible argument is described; the hidden one is dropped entirely.
  ASSERT_EQ(described_command["args"].size(), 1u);
  EXPECT_EQ(described_command["args"][0]["help"], "green help");
  // An empty about is described as null, not as "".
  EXPECT_EQ(describe_command(CommandDef{})["about"], nullptr);
  EXPECT_EQ(json_string_array({}), json::array());
  // json_string_array keeps the given order; "b" stays before "a".
  EXPECT_EQ(json_string_array({"b", "a"}), json({"b", "a"}));
}

// Every option of the table is described, listed by --help under its command, and its variable
// has a row in the environment topic.
TEST(Describe, EveryOptionOfTheTableAppearsInTheDescriptionAndTheHelp) {
  // Walks the definition and the description together. For each argument it checks the
  // description, finds its display form in the rendered help, and looks up its variable in the
  // environment topic.
  const CommandDef root = build_cli_command();
  const auto environment = environment_topic();
  std::vector<std::pair<std::vector<std::string>, const CommandDef*>> work{{{}, &root}};
  std::size_t checked = 0;
  while (!work.empty()) {
    auto [path, command] = work.back();
    work.pop_back();
    const json description = described(path);
    // Escapes are stripped so that a plain substring search works; 100 is the line width passed to
    // the renderer.
    const std::string long_help = core::strip_escapes(render_help(root, path, HelpKind::Long, "quorvane", 100));
    const std::string short_help = core::strip_escapes(render_help(root, path, HelpKind::Short, "quorvane", 100));
    for (const auto& arg : command->args) {
      SCOPED_TRACE(arg.id);
      ++checked;
      const json* found = find_arg(description, arg.id);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ((*found)["long"], arg.long_name.empty() ? json(nullptr) : json(arg.long_name));
      // The form help shows: a positional argument by its first value name (e.g. QUERY), otherwise
      // "-" plus the short name when there is no long name, otherwise "--" plus the long name.
      const std::string shown = arg.positional()        ? arg.value_names.front()
                                : arg.long_name.empty() ? std::string("-") + arg.short_name
                                                        : "--" + arg.long_name;
      EXPECT_NE(long_help.find(shown), std::string::npos) << shown;
      // Arguments marked hide_short_help need only appear in the long help.
      if (!arg.hide_short_help) {
        EXPECT_NE(short_help.find(shown), std::string::npos) << shown;
      }
      if (!arg.env.empty()) {
        EXPECT_TRUE(environment.contains(arg.env)) << arg.env;
      }
    }
    // Equal counts mean the description holds no argument that the definition lacks.
    EXPECT_EQ(description["args"].size(), command->args.size());
    for (const auto& sub : command->subcommands) {
      auto below = path;
      below.push_back(sub.name);
      work.emplace_back(below, &sub);
    }
  }
  // Guards against a walk that checked almost nothing.
  EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace quorvane::cli
