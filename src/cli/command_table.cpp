/*
 * Builds the definition table that the parser reads and turns the parser's matches back into typed
 * settings. build_cli_command assembles a root command from global arguments plus one subcommand
 * for each entry in command_entries, and each entry pairs a builder with a reader. After parsing,
 * cli_from_matches reads the globals and command_from_matches hands the chosen subcommand's own
 * matches to that entry's reader. The value sets are function-local statics read both when
 * defining arguments and when mapping text back to enums by position, so each set's order must
 * match its enum. Every reader removes the ids it reads, and an absent value becomes a
 * missing-argument error, so defaults in the definitions are what keep most reads from failing.
 */
#include "cli/command_table.h"

#include <algorithm>

#include "build_config.h"
#include "core/text.h"
#include "sources/registry.h"

namespace quorvane::cli {

namespace {

// Every value gets empty help and is visible, so add_possible_values_help finds nothing to
// describe in such a set.
std::vector<PossibleValue> names_only(std::initializer_list<const char*> names) {
  std::vector<PossibleValue> out;
  for (const char* name : names) out.push_back({name, "", false});
  return out;
}

// A Flag takes no value and has no value names; a long name of "" or a short name of 0 leaves that
// spelling out.
ArgDef flag(std::string id, std::string long_name, char short_name, std::string help) {
  ArgDef arg;
  arg.id = std::move(id);
  arg.long_name = std::move(long_name);
  arg.short_name = short_name;
  arg.action = ArgAction::Flag;
  arg.help = std::move(help);
  return arg;
}

// A Set option takes exactly one value named `value_name`, and a second occurrence is an error.
ArgDef option(std::string id, std::string long_name, char short_name, std::string value_name, std::string help) {
  ArgDef arg;
  arg.id = std::move(id);
  arg.long_name = std::move(long_name);
  arg.short_name = short_name;
  arg.value_names = {std::move(value_name)};
  arg.action = ArgAction::Set;
  arg.help = std::move(help);
  return arg;
}

// With neither a long nor a short name the argument is positional; `action` decides whether it
// takes one word (Set) or all remaining ones (Append).
ArgDef positional(std::string id, std::string value_name, ArgAction action, bool required, std::string help) {
  ArgDef arg;
  arg.id = std::move(id);
  arg.value_names = {std::move(value_name)};
  arg.action = action;
  arg.required = required;
  arg.help = std::move(help);
  return arg;
}

// Builds an ordinary option and then marks its value Unsigned, so the parser checks it as decimal
// within `bits` (8, 16, 32 or 64) and any minimum or maximum set afterwards.
ArgDef unsigned_option(std::string id, std::string long_name, char short_name, std::string value_name, std::string help,
                       unsigned bits) {
  ArgDef arg = option(std::move(id), std::move(long_name), short_name, std::move(value_name), std::move(help));
  arg.type = ValueType::Unsigned;
  arg.bits = bits;
  return arg;
}

// The help line is `what`, then how the command line separates the values, then `rest`. A tool
// takes the values as a JSON array, so its line leaves the separator out.
ArgDef id_list(std::string id, std::string long_name, char short_name, std::string value_name, const std::string& what,
               const std::string& rest = "") {
  // With what = "Leave these sources out" and rest = "", `help` becomes "Leave these sources out,
  // comma-separated" and `tool_help` becomes "Leave these sources out".
  ArgDef arg =
      option(std::move(id), std::move(long_name), short_name, std::move(value_name), what + ", comma-separated" + rest);
  arg.tool_help = what + rest;
  // Append collects the values of every occurrence into one list, and the ',' delimiter is set for
  // this argument.
  arg.action = ArgAction::Append;
  arg.delimiter = ',';
  return arg;
}

// Defines the root's options, each marked global so that subcommands accept them after their own
// name as well.
void define_global_args(CommandDef& root) {
  ArgDef quiet = flag("quiet", "quiet", 'q', "Errors only on stderr; stdout data is unaffected");
  // --quiet and --verbose together are an ArgumentConflict.
  quiet.conflicts_with = {"verbose"};
  ArgDef verbose = flag("verbose", "verbose", 'v', "Explain what is happening on stderr");
  // Count keeps the number of occurrences, so -vvv reads as 3 through take_u64.
  verbose.action = ArgAction::Count;
  ArgDef color = option("color", "color", 0, "WHEN", "Colorize output (auto, always, or never)");
  color.possible_values = color_values();
  // The "auto" default means the color id always holds a value, which lets required_choice in
  // cli_from_matches succeed when --color is absent.
  color.defaults = {"auto"};
  ArgDef no_color =
      flag("no_color", "no-color", 0, "Disable ANSI colors; shorthand for --color=never (or set NO_COLOR)");
  no_color.hide_short_help = true;
  ArgDef no_progress =
      flag("no_progress", "no-progress", 0, "No progress bars or spinners; status lines print plain, as in a pipe");
  no_progress.hide_short_help = true;
  ArgDef cache_dir =
      option("cache_dir", "cache-dir", 0, "DIR", "Keep the cache here instead of the platform cache directory");
  cache_dir.type = ValueType::Path;
  cache_dir.env = "QUORVANE_CACHE_DIR";
  cache_dir.hide_short_help = true;
  ArgDef connect_timeout = unsigned_option(
      "connect_timeout", "connect-timeout", 0, "SECS",
      "Seconds a host gets to accept the connection; each request's own deadline (15 s, 90 s for catalogs) still "
      "caps it. A host that misses a limit you set is not marked as down",
      64);
  // A minimum of 1 makes --connect-timeout 0 a validation error; the default of 10 applies when
  // neither the option nor QUORVANE_CONNECT_TIMEOUT is given.
  connect_timeout.minimum = 1;
  connect_timeout.defaults = {"10"};
  connect_timeout.env = "QUORVANE_CONNECT_TIMEOUT";
  connect_timeout.hide_short_help = true;

  // json and plain are marked global separately below, so all nine root arguments end up global.
  for (ArgDef* arg : {&quiet, &verbose, &color, &no_color, &no_progress, &cache_dir, &connect_timeout})
    arg->global = true;
  ArgDef json = flag("json", "json", 0, "Emit JSON to stdout instead of text");
  json.global = true;
  ArgDef plain = flag("plain", "plain", 0, "ASCII-only output; implies --color=never");
  plain.global = true;
  // This stored order, not the order of construction, is the order in which the definition is read
  // back.
  root.args = {quiet, verbose, json, color, no_color, plain, no_progress, cache_dir, connect_timeout};
}

// Shared by search and bench, so both accept the same selection ids, and selection_from_matches
// reads them for either command.
void define_selection(CommandDef& command) {
  ArgDef only = id_list("only", "source", 's', "IDS", "Only these sources",
                        " (see `quorvane sources`). Naming a source is the only way to ask an opt-in one");
  ArgDef exclude = id_list("exclude", "exclude", 'x', "IDS", "Leave these sources out");
  exclude.env = "QUORVANE_EXCLUDE";
  for (ArgDef* arg : {&only, &exclude}) {
    // The ids come from the source registry, so the parser refuses an unknown source. Hiding the
    // set keeps the long list out of help and also makes add_possible_values_help skip it.
    for (const auto& id : source_ids()) arg->possible_values.push_back({id, "", false});
    arg->hide_possible_values = true;
  }
  ArgDef categories =
      id_list("categories", "category", 'c', "NAMES", "Only sources in these categories", " (see `quorvane sources`)");
  // Each category value carries a description, so add_possible_values_help turns these into a
  // "Possible values:" list in the long help.
  categories.possible_values = category_values();
  ArgDef per_source =
      unsigned_option("per_source", "per-source", 0, "N", "How many results to ask each source for (1-100)", 16);
  per_source.minimum = 1;
  per_source.maximum = 100;
  per_source.defaults = {"10"};
  per_source.env = "QUORVANE_PER_SOURCE";
  // Moves the locals into the command through pointers; none of them is used after the move.
  for (ArgDef* arg : {&only, &exclude, &categories, &per_source}) command.args.push_back(std::move(*arg));
}

// `name` comes from the command entry. The same builder serves any name it is given, while the
// alias "s" is fixed here.
CommandDef search_command(std::string name) {
  CommandDef search;
  search.name = std::move(name);
  search.aliases = {"s"};
  search.args.push_back(
      positional("query", "QUERY", ArgAction::Append, true, "What to look for; several words form one query"));
  define_selection(search);
  ArgDef limit = unsigned_option("limit", "limit", 'n', "N", "How many merged results to print", 64);
  // Defaults for limit, sort and timeout keep the required readers in search_from_matches from
  // failing when the options are absent.
  limit.defaults = {"20"};
  limit.env = "QUORVANE_LIMIT";
  ArgDef sort = option("sort", "sort", 0, "ORDER", "Order of the results (relevance or newest)");
  sort.possible_values = sort_values();
  sort.defaults = {"relevance"};
  ArgDef refresh = flag("refresh", "refresh", 0, "Ask every source again instead of reusing cached answers");
  // --refresh and --offline together are an ArgumentConflict; the check is declared on refresh
  // only.
  refresh.conflicts_with = {"offline"};
  ArgDef offline = flag("offline", "offline", 0, "Use only cached answers and downloaded catalogs; no network");
  ArgDef timeout = unsigned_option("timeout", "timeout", 0, "SECS",
                                   "Seconds to wait for slow sources before printing; 0 waits for all", 64);
  // A search over MCP always has a deadline, so a tool is never offered the 0.
  timeout.tool_help = "Seconds to wait for slow sources before printing";
  timeout.defaults = {"20"};
  timeout.env = "QUORVANE_TIMEOUT";
  for (ArgDef* arg : {&limit, &sort, &refresh, &offline, &timeout}) search.args.push_back(std::move(*arg));
  search.about = "Search every source at once, merged, deduplicated and ranked";
  search.long_about =
      "Search every source at once, merged, deduplicated and ranked.\n"
      "\n"
      "Results are ordered by relevance: how many sources agree on a dataset and how much of the query it covers. "
      "--sort newest orders them by their last update instead.";
  search.after_help =
      "Examples:\n"
      "  qvn search unemployment -x google -n 50         skip a source, show more\n"
      "  qvn search inflation -c economics,finance       only these categories\n"
      "  qvn search census --sort newest                 most recently updated first";
  return search;
}

// Base for every subcommand: a name and a one-line `about`, with no arguments yet.
CommandDef simple(std::string name, std::string about) {
  CommandDef command;
  command.name = std::move(name);
  command.about = std::move(about);
  return command;
}

CommandDef inspect_command(std::string name) {
  CommandDef inspect = simple(std::move(name), "Read a dataset page's metadata and the files it lists");
  inspect.args.push_back(positional("url", "URL", ArgAction::Set, true, "The dataset's landing page"));
  // This offline flag belongs to inspect alone; search defines its own under the same id.
  inspect.args.push_back(flag("offline", "offline", 0, "Fail at once instead of reaching for the network"));
  inspect.long_about =
      "Read a dataset page's metadata and the files it lists.\n"
      "\n"
      "The metadata is the page's schema.org Dataset, or Croissant for Hugging Face. The file list comes from the "
      "same metadata: each file's name, format, size, checksum and link, whichever the page gives, and for a "
      "Croissant file set the pattern its files match; nothing is downloaded. Under --json the list is .files, "
      "beside the page's own .dataset.";
  inspect.after_help =
      "Examples:\n"
      "  qvn inspect https://zenodo.org/records/7711810\n"
      "  qvn inspect https://huggingface.co/datasets/ylecun/mnist --json";
  return inspect;
}

CommandDef mcp_command(std::string name) {
  CommandDef mcp = simple(std::move(name), "Serve search, sources and inspect to MCP clients over stdio");
  mcp.long_about =
      "Serve search, sources and inspect to MCP clients over stdio.\n"
      "\n"
      "An MCP client starts `qvn mcp` and speaks JSON-RPC on its stdin and stdout. Each tool returns the object its "
      "command's --json prints. stdout carries protocol messages only; narration goes to stderr.";
  return mcp;
}

CommandDef bench_command(std::string name) {
  CommandDef bench = simple(std::move(name), "Time every source on real queries and measure their overlap");
  // Unlike search's query, these queries are optional. Each word is a separate query, and an empty
  // list is left for bench to handle.
  bench.args.push_back(positional("queries", "QUERIES", ArgAction::Append, false,
                                  "Queries to time; each is one argument (quote multi-word queries)"));
  define_selection(bench);
  bench.long_about =
      "Time every source on real queries and measure their overlap.\n"
      "\n"
      "Bench bypasses the cache and asks every chosen source once per query, so it sends queries x sources "
      "requests. Without queries it uses a fixed set chosen to touch every category.";
  bench.after_help =
      "Examples:\n"
      "  qvn bench \"air quality\" \"protein structure\"     each query is one argument\n"
      "  qvn bench mnist -s huggingface,kaggle,openml     only these sources";
  return bench;
}

CommandDef cache_command(std::string name) {
  CommandDef cache = simple(std::move(name), "Show, warm or clear the cache");
  // Given no subcommand, the parser shows cache's help instead of succeeding.
  cache.subcommand_required = true;
  CommandDef warm = simple("warm", "Download every catalog-searched source's list now");
  // warm and clear both use the id "dry_run", which lets cache_action_from_matches read either
  // with one call.
  warm.args.push_back(flag("dry_run", "dry-run", 0, "List the catalogs that would be downloaded, and download none"));
  CommandDef clear = simple("clear", "Delete every cached result and catalog");
  clear.args.push_back(flag("dry_run", "dry-run", 0, "Report what would be deleted, and delete nothing"));
  cache.subcommands = {simple("info", "Where the cache lives, how full it is, and its budget"), warm, clear};
  return cache;
}

CommandDef completion_command(std::string name) {
  CommandDef completion =
      simple(std::move(name), "Print a shell completion script; on a terminal, say where to save it");
  ArgDef shell =
      positional("shell", "SHELL", ArgAction::Set, true, "Target shell (bash, elvish, fish, powershell, or zsh)");
  // The position of each shell name is the Shell value that read_completion gets through
  // required_choice.
  shell.possible_values = shell_values();
  completion.args.push_back(shell);
  return completion;
}

CommandDef man_command(std::string name) {
  CommandDef man = simple(std::move(name), "Show the man page; in a pipe, print it in roff");
  // Hidden from listings, but still parsed and still one of the command entries.
  man.hidden = true;
  man.long_about =
      "Show the man page; in a pipe, print it in roff.\n"
      "\n"
      "Install it with `quorvane man > ~/.local/share/man/man1/quorvane.1`, then `man quorvane` finds it; save it as "
      "qvn.1 for `man qvn`.";
  return man;
}

CommandDef help_command(std::string name) {
  CommandDef help = simple(std::move(name), "Explain a command or a topic: environment, exit-codes");
  ArgDef topic = positional("topic", "TOPIC", ArgAction::Set, false, "A command name, `environment` or `exit-codes`");
  // The topics are every command name in entry order, followed by "environment" and "exit-codes",
  // so the parser refuses any other topic.
  for (const auto& known : help_topics()) topic.possible_values.push_back({known, "", false});
  help.args.push_back(topic);
  help.long_about =
      "Explain a command or a topic: environment, exit-codes.\n"
      "\n"
      "With --json, describe every command, flag, environment variable and exit code for scripts and agents.";
  return help;
}

CommandDef sources_command(std::string name) {
  return simple(std::move(name), "List every source: what it covers, its protocol, its key, its docs");
}

CommandDef doctor_command(std::string name) {
  return simple(std::move(name), "Check the environment, keys and cache, and report readiness");
}

// Reports `id` itself in the message, which is the argument's internal id rather than its
// --spelling.
ParseError missing_argument(std::string_view id) {
  return make_usage_error(ErrorKind::MissingRequiredArgument,
                          "the following required argument was not provided: " + std::string(id));
}

// Returns the flag's value, or a MissingRequiredArgument naming the id when the matches hold none
// for it.
Read<bool> required_flag(ArgMatches& matches, std::string_view id) {
  if (auto value = matches.take_flag(id)) return *value;
  return core::fail(missing_argument(id));
}

// Same as required_flag for unsigned values, which take_u64 converts back from the validated text.
Read<std::uint64_t> required_u64(ArgMatches& matches, std::string_view id) {
  if (auto value = matches.take_u64(id)) return *value;
  return core::fail(missing_argument(id));
}

// The position of a value in its set; the parser has already refused anything else.
template <class E>
Read<E> required_choice(ArgMatches& matches, std::string_view id, const std::vector<PossibleValue>& set) {
  // Takes the id out first, so a second read of the same id reports it as missing.
  auto text = matches.take_one(id);
  if (!text) return core::fail(missing_argument(id));
  for (std::size_t i = 0; i < set.size(); ++i) {
    // The index becomes the enum value: with sort_values, "newest" sits at index 1 and so becomes
    // the SortOrder with value 1.
    if (set[i].name == *text) return static_cast<E>(i);
  }
  // Text that is in no position of the set is also reported as missing.
  return core::fail(missing_argument(id));
}

ParseError missing_subcommand() {
  return make_usage_error(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
}

ParseError unrecognized_subcommand(std::string_view name) {
  return make_usage_error(ErrorKind::UnrecognizedSubcommand,
                          "the subcommand '" + std::string(name) + "' wasn't recognized");
}

// Reads the search fields in a fixed order and returns the first failure. Every id read is removed
// from `matches`, including the selection ids read through selection_from_matches.
Read<engine::Search> search_from_matches(ArgMatches& matches) {
  engine::Search search;
  search.query = matches.take_many("query");
  auto selection = selection_from_matches(matches);
  if (!selection) return core::fail(std::move(selection).error());
  search.selection = std::move(selection).value();
  auto limit = required_u64(matches, "limit");
  if (!limit) return core::fail(std::move(limit).error());
  search.limit = *limit;
  auto sort = required_choice<engine::SortOrder>(matches, "sort", sort_values());
  if (!sort) return core::fail(std::move(sort).error());
  search.sort = *sort;
  auto refresh = required_flag(matches, "refresh");
  if (!refresh) return core::fail(std::move(refresh).error());
  search.refresh = *refresh;
  auto offline = required_flag(matches, "offline");
  if (!offline) return core::fail(std::move(offline).error());
  search.offline = *offline;
  auto timeout = required_u64(matches, "timeout");
  if (!timeout) return core::fail(std::move(timeout).error());
  search.timeout = *timeout;
  return search;
}

}  // namespace

// The order auto, always, never is the order of ColorChoice values that both parse_color_choice
// and required_choice rely on. The vector is built once and returned by reference.
const std::vector<PossibleValue>& color_values() {
  static const std::vector<PossibleValue> values{
      {"auto", "Color when stdout is a terminal and NO_COLOR is unset", false},
      {"always", "Always color, even through a pipe (for `| less -R`)", false},
      {"never", "Never color", false},
  };
  return values;
}

const std::vector<PossibleValue>& sort_values() {
  static const std::vector<PossibleValue> values{
      {"relevance", "Agreement across sources and query coverage, best first", false},
      {"newest", "Most recently updated first; undated results last", false},
  };
  return values;
}

const std::vector<PossibleValue>& category_values() {
  // One value for each entry of core::categories in table order, each keeping its name and
  // description.
  static const std::vector<PossibleValue> values = [] {
    std::vector<PossibleValue> out;
    for (const auto& info : core::categories)
      out.push_back({std::string(info.name), std::string(info.description), false});
    return out;
  }();
  return values;
}

const std::vector<PossibleValue>& shell_values() {
  static const std::vector<PossibleValue> values = names_only({"bash", "elvish", "fish", "powershell", "zsh"});
  return values;
}

const std::vector<std::string>& help_topics() {
  // Command names come first, in command_entries order, followed by the two fixed topics.
  static const std::vector<std::string> topics = [] {
    std::vector<std::string> out;
    for (const CommandEntry& entry : command_entries()) out.emplace_back(entry.name);
    out.emplace_back("environment");
    out.emplace_back("exit-codes");
    return out;
  }();
  return topics;
}

const std::vector<std::string>& source_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const sources::SourceSpec& row : sources::source_registry()) out.emplace_back(row.id);
    return out;
  }();
  return ids;
}

// Builds the table without the possible-values help, for readers that want the definitions as
// written.
CommandDef build_plain_cli_command() {
  CommandDef root;
  root.name = "quorvane";
  define_global_args(root);
  // Each entry builds its subcommand under its own name, so the subcommands follow command_entries
  // order.
  for (const CommandEntry& entry : command_entries()) root.subcommands.push_back(entry.define(std::string(entry.name)));
  // Setting `version` on the root alone makes -V/--version available there and nowhere else.
  root.version = build::version;
  root.about = "Search for datasets from the terminal";
  root.long_about =
      "Search for datasets from the terminal.\n"
      "\n"
      "qvn is the same program under a shorter name.";
  const std::string examples =
      "Examples:\n"
      "  qvn search sea surface temperature              every source, ranked\n"
      "  qvn s mnist -s huggingface,kaggle               only these sources\n"
      "  qvn s census --json | jq -r '.results[].url'    one field per line";
  root.after_help = examples;
  // Short help shows the examples only; long help adds exit statuses, pointers to help topics and
  // the issues page.
  root.after_long_help = examples +
                         "\n"
                         "\n"
                         "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted.\n"
                         "`quorvane help exit-codes` and `quorvane help environment` say more.\n"
                         "\n"
                         "Report bugs at " +
                         std::string(build::issues_page);
  return root;
}

CommandDef build_cli_command() {
  CommandDef root = build_plain_cli_command();
  // Visits the root and each direct subcommand only; cache's warm, clear and info are not visited.
  add_possible_values_help(root);
  for (auto& sub : root.subcommands) add_possible_values_help(sub);
  return root;
}

// For each argument that takes a value and has a visible value set, writes `long_help` as `help`
// followed by one line for each described value, with names padded to the longest. With color,
// "always" sets the width at 6, so "auto" gets two spaces after its colon.
void add_possible_values_help(CommandDef& command) {
  for (auto& arg : command.args) {
    if (!arg.takes_value() || arg.possible_values.empty() || arg.hide_possible_values) continue;
    std::vector<const PossibleValue*> described;
    std::size_t longest = 0;
    for (const auto& value : arg.possible_values) {
      // Values without help are skipped, and so are left out of the width calculation.
      if (value.help.empty()) continue;
      described.push_back(&value);
      longest = std::max(longest, value.name.size());
    }
    // Nothing is written when no value has help or the argument has no help line, but the set is
    // still hidden below.
    if (!described.empty() && !arg.help.empty()) {
      std::string text = arg.help + "\n\nPossible values:";
      for (const auto* value : described) {
        // The escapes are the same as help_style::literal followed by reset.
        text += "\n- \x1b[1m\x1b[32m" + value->name + "\x1b[0m: " + std::string(longest - value->name.size(), ' ') +
                value->help;
      }
      arg.long_help = std::move(text);
    }
    // Runs for every argument that passed the first check, including shell, whose values have no
    // help. A second call therefore skips them all.
    arg.hide_possible_values = true;
  }
}

// Compares ignoring ASCII case, so "ALWAYS" matches "always" and yields the ColorChoice at index
// 1.
core::Result<core::ColorChoice, std::string> parse_color_choice(std::string_view text) {
  const auto& values = color_values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& name = values[i].name;
    if (core::equal_ignoring_ascii_case(name, text)) return static_cast<core::ColorChoice>(i);
  }
  return core::fail("invalid variant: " + std::string(text));
}

// Compares against entry names only, so aliases such as "s" do not count.
bool is_command_name(std::string_view name) {
  const auto& entries = command_entries();
  return std::any_of(entries.begin(), entries.end(), [&](const CommandEntry& entry) { return entry.name == name; });
}

Read<engine::Selection> selection_from_matches(ArgMatches& matches) {
  engine::Selection selection;
  selection.only = matches.take_many("only");
  selection.exclude = matches.take_many("exclude");
  // Each name is mapped to the value of every category with that name; a name matching no category
  // contributes nothing.
  for (const auto& name : matches.take_many("categories")) {
    for (const auto& info : core::categories) {
      if (info.name == name) selection.categories.push_back(info.value);
    }
  }
  // The parser keeps per_source within 1 to 100, which is why the 16-bit cast that follows cannot
  // truncate.
  auto per_source = required_u64(matches, "per_source");
  if (!per_source) return core::fail(std::move(per_source).error());
  selection.per_source = static_cast<std::uint16_t>(*per_source);
  return selection;
}

Read<CacheAction> cache_action_from_matches(ArgMatches& matches) {
  // Removes the chosen subcommand from `matches`, so a second call reports a missing subcommand.
  auto sub = matches.take_subcommand();
  if (!sub) return core::fail(missing_subcommand());
  if (sub->name == "info") return CacheAction{CacheInfo{}};
  if (sub->name == "warm" || sub->name == "clear") {
    auto dry_run = required_flag(sub->matches, "dry_run");
    if (!dry_run) return core::fail(std::move(dry_run).error());
    // Both actions carry the dry-run flag read from the subcommand's own matches.
    return sub->name == "warm" ? CacheAction{Warm{*dry_run}} : CacheAction{Clear{*dry_run}};
  }
  return core::fail(unrecognized_subcommand(sub->name));
}

namespace {

// Each reader gets only the chosen subcommand's matches; the globals stay in the root matches.
Read<Command> read_search(ArgMatches& own) {
  auto search = search_from_matches(own);
  if (!search) return core::fail(std::move(search).error());
  return Command{std::move(search).value()};
}

Read<Command> read_sources(ArgMatches&) { return Command{Sources{}}; }

Read<Command> read_inspect(ArgMatches& own) {
  Inspect inspect;
  auto url = own.take_one("url");
  if (!url) return core::fail(missing_argument("url"));
  inspect.url = std::move(*url);
  auto offline = required_flag(own, "offline");
  if (!offline) return core::fail(std::move(offline).error());
  inspect.offline = *offline;
  return Command{std::move(inspect)};
}

Read<Command> read_mcp(ArgMatches&) { return Command{Mcp{}}; }

Read<Command> read_bench(ArgMatches& own) {
  Bench bench;
  bench.queries = own.take_many("queries");
  auto selection = selection_from_matches(own);
  if (!selection) return core::fail(std::move(selection).error());
  bench.selection = std::move(selection).value();
  return Command{std::move(bench)};
}

Read<Command> read_cache(ArgMatches& own) {
  auto action = cache_action_from_matches(own);
  if (!action) return core::fail(std::move(action).error());
  return Command{*action};
}

Read<Command> read_doctor(ArgMatches&) { return Command{Doctor{}}; }

Read<Command> read_completion(ArgMatches& own) {
  auto shell = required_choice<Shell>(own, "shell", shell_values());
  if (!shell) return core::fail(std::move(shell).error());
  return Command{Completion{*shell}};
}

Read<Command> read_man(ArgMatches&) { return Command{Man{}}; }

// The topic is optional, so an absent topic gives Help with no topic rather than an error.
Read<Command> read_help(ArgMatches& own) { return Command{Help{own.take_one("topic")}}; }

}  // namespace

// Each entry holds a name, a builder, a reader and a group label; man's label is empty. This order
// fixes the order of the root's subcommands and of help_topics, and the array holds command_count
// entries.
const std::array<CommandEntry, command_count>& command_entries() {
  static const std::array<CommandEntry, command_count> entries{{
      {"search", search_command, read_search, "Search"},
      {"sources", sources_command, read_sources, "Search"},
      {"inspect", inspect_command, read_inspect, "Search"},
      {"mcp", mcp_command, read_mcp, "Search"},
      {"bench", bench_command, read_bench, "Upkeep"},
      {"cache", cache_command, read_cache, "Upkeep"},
      {"doctor", doctor_command, read_doctor, "Upkeep"},
      {"completion", completion_command, read_completion, "Shell"},
      {"man", man_command, read_man, ""},
      {"help", help_command, read_help, "Shell"},
  }};
  return entries;
}

Read<Command> command_from_matches(ArgMatches& matches) {
  auto sub = matches.take_subcommand();
  if (!sub) return core::fail(missing_subcommand());
  for (const CommandEntry& entry : command_entries()) {
    // Dispatches on the subcommand's name to that entry's reader. A name with no entry falls
    // through to UnrecognizedSubcommand.
    if (entry.name == sub->name) return entry.read(sub->matches);
  }
  return core::fail(unrecognized_subcommand(sub->name));
}

// Reads the global settings from the root matches, returning the first failure, then reads the
// subcommand if it names a command entry.
Read<Cli> cli_from_matches(ArgMatches matches) {
  Cli cli;
  auto quiet = required_flag(matches, "quiet");
  if (!quiet) return core::fail(std::move(quiet).error());
  cli.quiet = *quiet;
  auto verbose = required_u64(matches, "verbose");
  if (!verbose) return core::fail(std::move(verbose).error());
  // Clamps the count at 255 before narrowing to uint8_t, so a larger count cannot wrap around.
  cli.verbose = static_cast<std::uint8_t>(std::min<std::uint64_t>(*verbose, 255));
  auto json = required_flag(matches, "json");
  if (!json) return core::fail(std::move(json).error());
  cli.json = *json;
  auto color = required_choice<core::ColorChoice>(matches, "color", color_values());
  if (!color) return core::fail(std::move(color).error());
  cli.color = *color;
  auto no_color = required_flag(matches, "no_color");
  if (!no_color) return core::fail(std::move(no_color).error());
  cli.no_color = *no_color;
  auto plain = required_flag(matches, "plain");
  if (!plain) return core::fail(std::move(plain).error());
  cli.plain = *plain;
  auto no_progress = required_flag(matches, "no_progress");
  if (!no_progress) return core::fail(std::move(no_progress).error());
  cli.no_progress = *no_progress;
  // No default is defined for cache_dir, so it stays empty unless the option or QUORVANE_CACHE_DIR
  // gave a value.
  cli.cache_dir = matches.take_one("cache_dir");
  auto connect_timeout = required_u64(matches, "connect_timeout");
  if (!connect_timeout) return core::fail(std::move(connect_timeout).error());
  cli.connect_timeout = *connect_timeout;
  // With no subcommand, or one whose name is not an entry name, `cli.command` keeps its default
  // and no error is raised.
  if (const auto* sub = matches.subcommand(); sub != nullptr && is_command_name(sub->name)) {
    auto command = command_from_matches(matches);
    if (!command) return core::fail(std::move(command).error());
    cli.command = std::move(command).value();
  }
  return cli;
}

}  // namespace quorvane::cli
