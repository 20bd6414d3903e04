/*
 * Tests the program's real command table through the parse_line and summarize helpers. Valid lines
 * are checked against a one-line summary of the resulting record, and invalid lines against the
 * exact rendered error text. Further tests cover help and version requests, which come back as
 * errors of display kinds, and how short and long help differ. They also cover the read-back
 * functions that turn matches into records, color-choice parsing, and whether the command-entry
 * list agrees with the definition's subcommands. Environment variables come from a map passed to
 * parse_line, so no test depends on the process environment.
 */
#include "cli/command_table.h"

#include <gtest/gtest.h>

#include "sources/registry.h"
#include "support/cli_parse.h"

namespace quorvane::cli {
namespace {

using testing::parse_line;
using testing::summarize;

// The summary of the global options when none are given. Here "-" stands for a value that was
// never supplied, and " | " separates the globals from the command's own part.
constexpr const char* kGlobalsDefault =
    "quiet=0 verbose=0 json=0 color=auto no_color=0 plain=0 no_progress=0 cache_dir=- connect_timeout=10 | ";

// Wraps a query, already in its bracketed form such as "[a,b]", in the defaults of every other
// search option: 10 per source, a limit of 20, relevance order and a 20-second timeout.
std::string search_default(const std::string& query) {
  return std::string(kGlobalsDefault) + "search query=" + query +
         " only=[] exclude=[] categories=[] per_source=10 limit=20 sort=relevance refresh=0 offline=0 timeout=20";
}

struct Valid {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string expected;
};

TEST(CommandLine, ValidLinesGiveTheirRecords) {
  const std::string globals = kGlobalsDefault;
  // Cases of note: "s" is an alias for search. After "--", words like "-x" or "--json" become
  // query words. -v and --verbose given after the subcommand add up to 2. Repeated -s and -c
  // values are split on commas and kept in order. "+5" becomes the number 5 in the record. A
  // timeout of 0 is allowed here, though connect-timeout rejects 0. An option value placed between
  // query words does not end the query.
  const Valid cases[] = {
      {{}, {}, globals + "none"},
      {{"-q", "--json", "--plain"},
       {},
       "quiet=1 verbose=0 json=1 color=auto no_color=0 plain=1 no_progress=0 cache_dir=- connect_timeout=10 | none"},
      {{"search", "sea", "surface", "temperature"}, {}, search_default("[sea,surface,temperature]")},
      {{"s", "mnist"}, {}, search_default("[mnist]")},
      {{"search", "--", "-x"}, {}, search_default("[-x]")},
      {{"search", "a", "--", "--json", "-q"}, {}, search_default("[a,--json,-q]")},
      {{"-vv", "search", "x"},
       {},
       "quiet=0 verbose=2 json=0 color=auto no_color=0 plain=0 no_progress=0 cache_dir=- connect_timeout=10 | "
       "search query=[x] only=[] exclude=[] categories=[] per_source=10 limit=20 sort=relevance refresh=0 offline=0 "
       "timeout=20"},
      {{"search", "x", "-v", "--verbose"},
       {},
       "quiet=0 verbose=2 json=0 color=auto no_color=0 plain=0 no_progress=0 cache_dir=- connect_timeout=10 | "
       "search query=[x] only=[] exclude=[] categories=[] per_source=10 limit=20 sort=relevance refresh=0 offline=0 "
       "timeout=20"},
      {{"search", "x", "--json"},
       {},
       "quiet=0 verbose=0 json=1 color=auto no_color=0 plain=0 no_progress=0 cache_dir=- connect_timeout=10 | "
       "search query=[x] only=[] exclude=[] categories=[] per_source=10 limit=20 sort=relevance refresh=0 offline=0 "
       "timeout=20"},
      {{"--color", "never", "--no-color", "--no-progress", "--cache-dir", "/tmp/c"},
       {},
       "quiet=0 verbose=0 json=0 color=never no_color=1 plain=0 no_progress=1 cache_dir=/tmp/c connect_timeout=10 | "
       "none"},
      {{"--color=always"},
       {},
       "quiet=0 verbose=0 json=0 color=always no_color=0 plain=0 no_progress=0 cache_dir=- connect_timeout=10 | none"},
      {{},
       {{"QUORVANE_CACHE_DIR", "/var/c"}, {"QUORVANE_CONNECT_TIMEOUT", "7"}},
       "quiet=0 verbose=0 json=0 color=auto no_color=0 plain=0 no_progress=0 cache_dir=/var/c connect_timeout=7 | "
       "none"},
      {{"--connect-timeout", "5"},
       {{"QUORVANE_CONNECT_TIMEOUT", "7"}},
       "quiet=0 verbose=0 json=0 color=auto no_color=0 plain=0 no_progress=0 cache_dir=- connect_timeout=5 | none"},
      {{"search", "mnist", "-s", "huggingface,zenodo", "-s", "github", "-c", "economics,finance", "-c", "code", "-n5",
        "--sort=newest", "--refresh", "--timeout", "0", "--per-source", "100"},
       {},
       globals +
           "search query=[mnist] only=[huggingface,zenodo,github] exclude=[] "
           "categories=[economics,finance,code] per_source=100 limit=5 sort=newest refresh=1 offline=0 timeout=0"},
      {{"search", "x", "--limit", "+5", "--offline"},
       {},
       globals + "search query=[x] only=[] exclude=[] categories=[] per_source=10 limit=5 sort=relevance refresh=0 "
                 "offline=1 timeout=20"},
      {{"search", "x", "-n", "0"},
       {},
       globals + "search query=[x] only=[] exclude=[] categories=[] per_source=10 limit=0 sort=relevance refresh=0 "
                 "offline=0 timeout=20"},
      {{"search", "x"},
       {{"QUORVANE_EXCLUDE", "datacite,zenodo"},
        {"QUORVANE_LIMIT", "50"},
        {"QUORVANE_TIMEOUT", "3"},
        {"QUORVANE_PER_SOURCE", "4"}},
       globals + "search query=[x] only=[] exclude=[datacite,zenodo] categories=[] per_source=4 limit=50 "
                 "sort=relevance refresh=0 offline=0 timeout=3"},
      // A command-line value replaces the variable; the two are not merged.
      {{"search", "x", "-x", "openaire"},
       {{"QUORVANE_EXCLUDE", "datacite,zenodo"}},
       globals + "search query=[x] only=[] exclude=[openaire] categories=[] per_source=10 limit=20 sort=relevance "
                 "refresh=0 offline=0 timeout=20"},
      // An empty variable counts as unset.
      {{"search", "x"}, {{"QUORVANE_EXCLUDE", ""}, {"QUORVANE_LIMIT", ""}}, search_default("[x]")},
      {{"search", "a", "-n", "3", "b"},
       {},
       globals + "search query=[a,b] only=[] exclude=[] categories=[] per_source=10 limit=3 sort=relevance refresh=0 "
                 "offline=0 timeout=20"},
      {{"sources"}, {}, globals + "sources"},
      {{"inspect", "https://example.org/d", "--offline"}, {}, globals + "inspect url=https://example.org/d offline=1"},
      {{"mcp"}, {}, globals + "mcp"},
      {{"bench"}, {}, globals + "bench queries=[] only=[] exclude=[] categories=[] per_source=10"},
      {{"bench", "air quality", "-s", "github"},
       {},
       globals + "bench queries=[air quality] only=[github] exclude=[] categories=[] per_source=10"},
      {{"cache", "info"}, {}, globals + "cache info"},
      {{"cache", "warm", "--dry-run"}, {}, globals + "cache warm dry_run=1"},
      {{"cache", "clear"}, {}, globals + "cache clear dry_run=0"},
      {{"doctor"}, {}, globals + "doctor"},
      {{"completion", "zsh"}, {}, globals + "completion shell=zsh"},
      {{"man"}, {}, globals + "man"},
      {{"help"}, {}, globals + "help topic=-"},
      {{"help", "exit-codes"}, {}, globals + "help topic=exit-codes"},
      {{"help", "man"}, {}, globals + "help topic=man"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_line(c.args, c.env);
    // On failure the parser's text is printed, so a broken case shows its error message.
    ASSERT_TRUE(parsed.cli.has_value()) << ::testing::PrintToString(c.args) << "\n" << parsed.text;
    EXPECT_EQ(summarize(*parsed.cli), c.expected) << ::testing::PrintToString(c.args);
  }
}

struct Invalid {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string expected;
};

// The usage line and help hint that close every usage error, for the given command's usage string.
std::string tail(const std::string& usage) { return "\nUsage: " + usage + "\n\nFor more information, try '--help'.\n"; }

TEST(CommandLine, InvalidLinesGiveTheirErrors) {
  const std::string root = tail("quorvane [OPTIONS] [COMMAND]");
  const std::string search = tail("quorvane search [OPTIONS] <QUERY>...");
  // Cases of note: for a conflict or a repeat, the later argument is the one named. "--json" after
  // --color is not taken as its value. The parser matches "Never" case-sensitively but suggests
  // "never". A connect-timeout of 0 from the environment fails the same way as one from the
  // command line. An unknown long option gets a spelling tip, while an unknown short one gets a
  // "--" tip.
  const Invalid cases[] = {
      {{"-q", "-v"}, {}, "error: the argument '--verbose' cannot be used with '--quiet'\n" + root},
      {{"search", "x", "-v", "-q"}, {}, "error: the argument '--quiet' cannot be used with '--verbose'\n" + search},
      {{"--json", "--json"}, {}, "error: the argument '--json' cannot be used multiple times\n" + root},
      {{"search", "x", "-n", "1", "--limit", "2"},
       {},
       "error: the argument '--limit <N>' cannot be used multiple times\n" + search},
      {{"search", "x", "--refresh", "--offline"},
       {},
       "error: the argument '--offline' cannot be used with '--refresh'\n" + search},
      {{"--color"},
       {},
       "error: a value is required for '--color <WHEN>' but none was supplied\n"
       "  [possible values: auto, always, never]\n" +
           root},
      {{"--color", "--json"},
       {},
       "error: a value is required for '--color <WHEN>' but none was supplied\n"
       "  [possible values: auto, always, never]\n" +
           root},
      {{"--color", "Never"},
       {},
       "error: invalid value 'Never' for '--color <WHEN>'\n"
       "  [possible values: auto, always, never]\n\n"
       "  tip: a similar value exists: 'never'\n" +
           root},
      {{"--connect-timeout", "0"},
       {},
       "error: invalid value '0' for '--connect-timeout <SECS>': 0 is not in 1..=18446744073709551615\n" + root},
      {{},
       {{"QUORVANE_CONNECT_TIMEOUT", "0"}},
       "error: invalid value '0' for '--connect-timeout <SECS>': 0 is not in 1..=18446744073709551615\n" + root},
      {{"serch", "x"},
       {},
       "error: unrecognized subcommand 'serch'\n\n  tip: a similar subcommand exists: 'search'\n" + root},
      {{"frobnicate"}, {}, "error: unrecognized subcommand 'frobnicate'\n" + root},
      {{"--jsn"},
       {},
       "error: unexpected argument '--jsn' found\n\n  tip: a similar argument exists: '--json'\n" + root},
      {{"search", "x", "--limt=3"},
       {},
       "error: unexpected argument '--limt=3' found\n\n  tip: a similar argument exists: '--limit'\n" + search},
      {{"search", "x", "-k"},
       {},
       "error: unexpected argument '-k' found\n\n  tip: to pass '-k' as a value, use '-- -k'\n" + search},
      {{"search"}, {}, "error: the following required arguments were not provided:\n  <QUERY>...\n" + search},
      {{"search", "-V"},
       {},
       "error: unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use '-- -V'\n" + search},
      {{"search", "x", "--json=1"},
       {},
       "error: unexpected value '1' for '--json' found; no more were expected\n" + search},
      {{"search", "x", "-n", "-5"},
       {},
       "error: a value is required for '--limit <N>' but none was supplied\n" + search},
      {{"search", "x", "-n", "abc"},
       {},
       "error: invalid value 'abc' for '--limit <N>': invalid digit found in string\n" + search},
      {{"search", "x", "-n", ""},
       {},
       "error: invalid value '' for '--limit <N>': cannot parse integer from empty string\n" + search},
      {{"search", "x", "--timeout", "18446744073709551616"},
       {},
       "error: invalid value '18446744073709551616' for '--timeout <SECS>': number too large to fit in target type\n" +
           search},
      {{"search", "x", "--per-source", "0"},
       {},
       "error: invalid value '0' for '--per-source <N>': 0 is not in 1..=100\n" + search},
      {{"search", "x", "--per-source", "101"},
       {},
       "error: invalid value '101' for '--per-source <N>': 101 is not in 1..=100\n" + search},
      {{"search", "x"},
       {{"QUORVANE_PER_SOURCE", "0"}},
       "error: invalid value '0' for '--per-source <N>': 0 is not in 1..=100\n" + search},
      {{"search", "x", "--per-source", "70000"},
       {},
       "error: invalid value '70000' for '--per-source <N>': number too large to fit in target type\n" + search},
      {{"search", "x", "-c", "Economics"},
       {},
       "error: invalid value 'Economics' for '--category <NAMES>'\n"
       "  [possible values: aggregator, machine-learning, research, government, statistics, economics, finance, "
       "geospatial, life-sciences, neuroscience, ecology, social-science, physics, code]\n\n"
       "  tip: a similar value exists: 'economics'\n" +
           search},
      {{"search", "x", "--sort", "oldest"},
       {},
       "error: invalid value 'oldest' for '--sort <ORDER>'\n  [possible values: relevance, newest]\n" + search},
      {{"completion", "tcsh"},
       {},
       "error: invalid value 'tcsh' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, zsh]\n\n"
       "  tip: a similar value exists: 'zsh'\n" +
           tail("quorvane completion [OPTIONS] <SHELL>")},
      {{"completion"},
       {},
       "error: the following required arguments were not provided:\n  <SHELL>\n" +
           tail("quorvane completion [OPTIONS] <SHELL>")},
      {{"inspect"},
       {},
       "error: the following required arguments were not provided:\n  <URL>\n" +
           tail("quorvane inspect [OPTIONS] <URL>")},
      {{"inspect", "a", "b"}, {}, "error: unexpected argument 'b' found\n" + tail("quorvane inspect [OPTIONS] <URL>")},
      {{"help", "foo"},
       {},
       "error: invalid value 'foo' for '<TOPIC>'\n  [possible values: search, sources, inspect, mcp, bench, cache, "
       "doctor, completion, man, help, environment, exit-codes]\n" +
           tail("quorvane help [OPTIONS] [TOPIC]")},
      {{"cache", "help"}, {}, "error: unrecognized subcommand 'help'\n" + tail("quorvane cache [OPTIONS] <COMMAND>")},
      {{"cache", "info", "--dry-run"},
       {},
       "error: unexpected argument '--dry-run' found\n" + tail("quorvane cache info [OPTIONS]")},
      {{"cache", "warm", "--dry-run", "--dry-run"},
       {},
       "error: the argument '--dry-run' cannot be used multiple times\n" + tail("quorvane cache warm [OPTIONS]")},
      {{"--", "search"}, {}, "error: unexpected argument 'search' found\n" + root},
      {{"--cache-dir="}, {}, "error: a value is required for '--cache-dir <DIR>' but none was supplied\n" + root},
      {{"search", "\xff"}, {}, "error: invalid UTF-8 was detected in one or more arguments\n" + root},
  };
  for (const auto& c : cases) {
    auto parsed = parse_line(c.args, c.env);
    ASSERT_TRUE(parsed.error.has_value()) << ::testing::PrintToString(c.args);
    // None of these errors may be a help or version request; they must all be real failures.
    EXPECT_FALSE(is_display_kind(parsed.error->kind)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.text, c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, SourceErrorListsEveryIdAndSuggests) {
  auto parsed = parse_line({"search", "x", "-s", "huggingface,zenod"});
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->kind, ErrorKind::InvalidValue);
  // The possible sources are listed as one context entry. Each registry id in it must be preceded
  // by a space, so that one id is not found only inside another.
  EXPECT_EQ(parsed.error->context.size(), 1u);
  std::string listed = testing::without_styles(parsed.error->context[0]);
  for (const auto& row : sources::source_registry()) {
    EXPECT_NE(listed.find(" " + std::string(row.id)), std::string::npos) << row.id;
  }
  // "zenod" is close enough to "zenodo" for a suggestion.
  EXPECT_NE(parsed.text.find("tip: a similar value exists: 'zenodo'"), std::string::npos);

  // Values from the environment are checked against the registry too, here for bench: "nope" is
  // rejected.
  auto from_env = parse_line({"bench"}, {{"QUORVANE_EXCLUDE", "zenodo,nope"}});
  ASSERT_TRUE(from_env.error);
  EXPECT_EQ(from_env.error->kind, ErrorKind::InvalidValue);
}

TEST(CommandLine, DisplayRequestsAreNotFailures) {
  struct Case {
    std::vector<std::string> args;
    ErrorKind kind;
  };
  const Case cases[] = {
      {{"-h"}, ErrorKind::DisplayHelp},
      {{"--help"}, ErrorKind::DisplayHelp},
      {{"search", "--help"}, ErrorKind::DisplayHelp},
      {{"--json", "--help"}, ErrorKind::DisplayHelp},
      {{"cache", "warm", "-h"}, ErrorKind::DisplayHelp},
      {{"-V"}, ErrorKind::DisplayVersion},
      {{"--version"}, ErrorKind::DisplayVersion},
      {{"cache"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
  };
  for (const auto& c : cases) {
    auto parsed = parse_line(c.args);
    ASSERT_TRUE(parsed.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error->kind, c.kind) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse_line({"-V"}).text, "quorvane 0.8.0\n");
  // The help shown for a bare "cache" starts with the command's about text and then its usage.
  EXPECT_TRUE(parse_line({"cache"}).text.starts_with(
      "Show, warm or clear the cache\n\nUsage: quorvane cache [OPTIONS] <COMMAND>"));
}

TEST(CommandLine, ShortAndLongHelpListDifferentOptions) {
  std::string short_help = parse_line({"-h"}).text;
  std::string long_help = parse_line({"--help"}).text;
  for (const char* shown : {"--quiet", "--verbose", "--json", "--color", "--plain"}) {
    EXPECT_NE(short_help.find(shown), std::string::npos) << shown;
    EXPECT_NE(long_help.find(shown), std::string::npos) << shown;
  }
  // These options appear only in long help, so short help stays brief.
  for (const char* hidden : {"--no-color", "--no-progress", "--cache-dir", "--connect-timeout"}) {
    EXPECT_EQ(short_help.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(long_help.find(hidden), std::string::npos) << hidden;
  }
  // Value descriptions appear only in long help. In it the value names are padded so the
  // descriptions line up.
  EXPECT_EQ(short_help.find("Possible values"), std::string::npos);
  EXPECT_NE(long_help.find("- auto:   Color when"), std::string::npos);
  EXPECT_NE(long_help.find("- always: Always color"), std::string::npos);
  EXPECT_NE(long_help.find("- never:  Never color"), std::string::npos);
  EXPECT_NE(long_help.find("[env: QUORVANE_CACHE_DIR]"), std::string::npos);
  EXPECT_TRUE(long_help.ends_with("Report bugs at https://github.com/quorvane/quorvane/issues\n"));
  EXPECT_TRUE(short_help.ends_with("one field per line\n"));
  // The hidden man subcommand is left out of the short help's command list.
  EXPECT_EQ(short_help.find("  man "), std::string::npos);

  std::string sort_help = parse_line({"search", "--help"}).text;
  EXPECT_NE(sort_help.find("- relevance: Agreement"), std::string::npos);
  EXPECT_NE(sort_help.find("- newest:    Most recently"), std::string::npos);
  // Completion's shell list is hidden from both short and long help.
  std::string completion = parse_line({"completion", "--help"}).text + parse_line({"completion", "-h"}).text;
  EXPECT_EQ(completion.find("bash, elvish, fish, powershell, zsh"), std::string::npos);
  EXPECT_EQ(completion.find("possible values"), std::string::npos);
}

TEST(CommandLine, HelpNamesVariablesNeverTheirValues) {
  // The variables are set to distinctive values so that any leak into the help text would be
  // caught. Only the variable names may appear.
  auto parsed = parse_line({"--help"}, {{"QUORVANE_CACHE_DIR", "/secret/place"}, {"QUORVANE_CONNECT_TIMEOUT", "42"}});
  EXPECT_EQ(parsed.text.find("/secret/place"), std::string::npos);
  EXPECT_EQ(parsed.text.find("42"), std::string::npos);
  EXPECT_NE(parsed.text.find("[env: QUORVANE_CONNECT_TIMEOUT]"), std::string::npos);
}

TEST(PossibleValuesHelp, AlignsDescribedValuesAndHidesTheList) {
  CommandDef root = build_cli_command();
  const ArgDef* color = root.find_arg("color");
  ASSERT_NE(color, nullptr);
  EXPECT_TRUE(color->hide_possible_values);
  // Each value name plus its colon is padded to the width of "always:" (7 characters) and one
  // space: "auto:" gets three spaces and "never:" gets two, so every description starts at column
  // 8 after "- ".
  EXPECT_EQ(color->long_help,
            "Colorize output (auto, always, or never)\n\nPossible values:\n"
            "- \x1b[1m\x1b[32mauto\x1b[0m:   Color when stdout is a terminal and NO_COLOR is unset\n"
            "- \x1b[1m\x1b[32malways\x1b[0m: Always color, even through a pipe (for `| less -R`)\n"
            "- \x1b[1m\x1b[32mnever\x1b[0m:  Never color");
  // The shell argument hides its list and has no long help, which matches the completion help
  // checks above.
  const ArgDef* shell = root.find_subcommand("completion")->find_arg("shell");
  EXPECT_TRUE(shell->hide_possible_values);
  EXPECT_TRUE(shell->long_help.empty());
  // The man page's definition keeps the parser's own lists.
  CommandDef plain = build_plain_cli_command();
  // The definition used for the man page shows color's values, while the source list stays hidden
  // even there.
  EXPECT_FALSE(plain.find_arg("color")->hide_possible_values);
  EXPECT_TRUE(plain.find_subcommand("search")->find_arg("only")->hide_possible_values);
}

TEST(ReadBack, MissingValuesAreUsageErrors) {
  ArgMatches empty;
  // Reading a record from empty matches fails at the first field read, which is quiet, and reports
  // it as a usage error rather than crashing.
  auto cli = cli_from_matches(std::move(empty));
  ASSERT_FALSE(cli.ok());
  EXPECT_EQ(cli.error().kind, ErrorKind::MissingRequiredArgument);
  EXPECT_EQ(cli.error().message, "the following required argument was not provided: quiet");
  EXPECT_EQ(testing::without_styles(render_error(cli.error())),
            "error: the following required argument was not provided: quiet\n");

  ArgMatches selection;
  // Setting only "only" is not enough: the read-back stops at per_source, which is missing.
  selection.set("only", {"zenodo"});
  auto read = selection_from_matches(selection);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "the following required argument was not provided: per_source");

  ArgMatches no_action;
  auto action = cache_action_from_matches(no_action);
  ASSERT_FALSE(action.ok());
  EXPECT_EQ(action.error().kind, ErrorKind::MissingSubcommand);
  EXPECT_EQ(action.error().message, "a subcommand is required but one was not provided");

  ArgMatches odd;
  // Matches naming a subcommand the table does not know are rejected when read back.
  odd.set_subcommand("frob", ArgMatches{});
  auto command = command_from_matches(odd);
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error().kind, ErrorKind::UnrecognizedSubcommand);
  EXPECT_EQ(command.error().message, "the subcommand 'frob' wasn't recognized");
}

TEST(ColorChoiceText, IgnoresAsciiCase) {
  EXPECT_EQ(parse_color_choice("ALWAYS").value(), core::ColorChoice::Always);
  EXPECT_EQ(parse_color_choice("never").value(), core::ColorChoice::Never);
  EXPECT_EQ(parse_color_choice("Auto").value(), core::ColorChoice::Auto);
  // "--" matches no variant, and the message repeats the input after "invalid variant: ".
  auto bad = parse_color_choice("--");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid variant: --");
  EXPECT_FALSE(parse_color_choice("").ok());
}

// A command's name, and no alias, action or other spelling, is one: the entry uses it to tell a
// command from the parser's own words.
TEST(CommandNames, ExactlyTheTablesNames) {
  // For each command entry: its name must be recognized, must resolve to a subcommand with exactly
  // that name, and none of that subcommand's aliases may be recognized as a command name.
  const CommandDef root = build_cli_command();
  for (const CommandEntry& entry : command_entries()) {
    EXPECT_TRUE(is_command_name(entry.name)) << entry.name;
    const CommandDef* command = root.find_subcommand(entry.name);
    ASSERT_NE(command, nullptr) << entry.name;
    EXPECT_EQ(command->name, entry.name);
    for (const auto& alias : command->aliases) EXPECT_FALSE(is_command_name(alias)) << alias;
  }
  // The entry list and the definition must have the same number of commands, so no subcommand goes
  // without an entry.
  EXPECT_EQ(root.subcommands.size(), command_count);
  // An alias ("s"), a nested subcommand's name ("info"), the empty string and a different case
  // ("Search") are all rejected.
  for (const char* name : {"s", "info", "", "Search"}) EXPECT_FALSE(is_command_name(name)) << name;
}

}  // namespace
}  // namespace quorvane::cli
