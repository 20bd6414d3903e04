/*
 * Tests the generic argument engine: Jaro similarity and suggestions, display width, parsing
 * against a small hand-built definition, error rendering and help wrapping. Most parse tests go
 * through run, which builds the toy definition fresh and supplies a fake environment from a map.
 * It returns either the matches or the rendered error text with styles stripped. joined then
 * flattens one argument's stored values into a single string for comparison. A version request
 * also comes back through the error path, so its text lands in Outcome::error.
 */
#include "cli/argparse.h"

#include <gtest/gtest.h>

#include <functional>

#include "cli/help_render.h"
#include "cli/suggest.h"
#include "cli/wrap.h"
#include "support/cli_parse.h"

namespace quorvane::cli {
namespace {

using testing::without_styles;

TEST(Jaro, KnownValues) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  // Scores are counted over scalars, not bytes: "été" against "ete" has one match ('t'), so (1/3 +
  // 1/3 + 1/1) / 3 = 0.5556. For "martha" and "marhta", all six letters match and the swapped t/h
  // pair counts as one transposition, giving (1 + 1 + 5/6) / 3 = 0.9444.
  const Case cases[] = {
      {"martha", "marhta", 0.944444},
      {"dixon", "dicksonx", 0.766667},
      {"jellyfish", "smellyfish", 0.896296},
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"abc", "abc", 1.0},
      {"abc", "xyz", 0.0},
      {"serch", "search", 0.944444},
      {"été", "ete", 0.555556},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(jaro(c.a, c.b), c.expected, 1e-5) << c.a << " / " << c.b;
    // Each pair is also checked in reverse, so the score must not depend on argument order.
    EXPECT_NEAR(jaro(c.b, c.a), c.expected, 1e-5) << c.b << " / " << c.a;
  }
}

TEST(Suggest, AboveThresholdHighestFirstInOrderOnTies) {
  // "jsn" against "json" matches j, s and n, scoring (3/3 + 3/4 + 1) / 3 ≈ 0.917. That passes the
  // cut-off, while "xyz" shares nothing with either candidate.
  EXPECT_EQ(suggest("jsn", {"quiet", "json", "plain"}), "json");
  EXPECT_EQ(suggest("xyz", {"quiet", "json"}), std::nullopt);
  // Both candidates score the same; the earlier one wins.
  EXPECT_EQ(suggest("ab", {"abx", "aby"}), "abx");
  EXPECT_EQ(suggest("ab", {"aby", "abx"}), "aby");
  // Two letters of four in common is too little: (0.5 + 0.5 + 1) / 3.
  EXPECT_EQ(suggest("abcd", {"abef"}), std::nullopt);
}

TEST(DisplayWidth, IgnoresEscapesCountsScalars) {
  EXPECT_EQ(display_width("plain"), 5u);
  // The escape sequences add no width; only the four letters of "auto" count.
  EXPECT_EQ(display_width("\x1b[1m\x1b[32mauto\x1b[0m"), 4u);
  // Three scalars (the diamond, the space and the accented e) give width 3, though the string
  // holds more bytes.
  EXPECT_EQ(display_width("◆ é"), 3u);
}

// Builds an ArgDef from an id and a setup callback. The lambdas in toy assign several fields in
// one expression with the comma operator.
ArgDef arg_def(std::string id, const std::function<void(ArgDef&)>& setup) {
  ArgDef arg;
  arg.id = std::move(id);
  setup(arg);
  return arg;
}

// A small definition that exercises the engine without the program's own table.
CommandDef toy() {
  // The root marks quiet and verbose as global, so subcommands accept them too. It has a version,
  // which makes -V available at the top level.
  CommandDef root;
  root.name = "toy";
  root.version = "1.2.3";
  root.args = {
      arg_def("quiet", [](ArgDef& a) { a.long_name = "quiet", a.short_name = 'q', a.global = true; }),
      arg_def(
          "verbose",
          [](ArgDef& a) { a.long_name = "verbose", a.short_name = 'v', a.action = ArgAction::Count, a.global = true; }),
      arg_def("number",
              [](ArgDef& a) {
                // With an 8-bit unsigned type the largest accepted value is 255, which is why
                // "300" fails further down.
                a.long_name = "number", a.short_name = 'n', a.value_names = {"N"}, a.action = ArgAction::Set;
                a.type = ValueType::Unsigned, a.bits = 8, a.defaults = {"3"};
              }),
      arg_def("tags",
              [](ArgDef& a) {
                a.long_name = "tag", a.short_name = 't', a.value_names = {"T"}, a.action = ArgAction::Append;
                // With no -t given, the TOY_TAGS variable is read and split on ',' like a value
                // given on the command line.
                a.env = "TOY_TAGS", a.delimiter = ',';
              }),
      arg_def("words", [](ArgDef& a) { a.value_names = {"WORD"}, a.action = ArgAction::Append; }),
  };
  CommandDef sub;
  sub.name = "run";
  // The hidden alias "r" lets the globals test reach "run" without spelling it out.
  sub.hidden_aliases = {"r"};
  CommandDef strict;
  strict.name = "strict";
  strict.args = {arg_def("level", [](ArgDef& a) {
    a.long_name = "level", a.value_names = {"L"}, a.action = ArgAction::Set, a.type = ValueType::Unsigned;
    // A default of 0 under a minimum of 1 checks that defaults go through the same range check as
    // given values.
    a.minimum = 1, a.defaults = {"0"};
  })};
  root.subcommands = {sub, strict};
  return root;
}

// Exactly one side is filled: matches on success, or the rendered error (or version text) on
// failure.
struct Outcome {
  std::optional<ArgMatches> matches;
  std::string error;
};

Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  ParseOptions options;
  options.bin_name = "toy";
  // The map is captured by copy, so the lookup stays valid after run's parameter goes out of
  // scope.
  options.env = [env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  CommandDef root = toy();
  ParseResult result = parse(root, args, options);
  if (!result.ok()) return {std::nullopt, without_styles(render_error(*result.error))};
  return {std::move(result.matches), ""};
}

std::string joined(const ArgMatches& matches, const char* id) {
  const auto* values = matches.values(id);
  if (values == nullptr) return "<none>";
  std::string out;
  for (const auto& v : *values) out += (out.empty() ? "" : "|") + v;
  return out;
}

TEST(Parse, ShortClustersLongFormsAndWords) {
  struct Case {
    std::vector<std::string> args;
    std::string quiet, verbose, number, tags, words;
  };
  // Notable cases: "-n=5" and "-n5" both attach a value to a short option. "+9" is kept as typed,
  // since the toy stores raw text. The "x,y" given to -t is split while positional words
  // interleave freely. After "--" even "-q" is a word, and a lone "-" is a word too.
  const Case cases[] = {
      {{}, "false", "0", "3", "<none>", "<none>"},
      {{"-qv"}, "true", "1", "3", "<none>", "<none>"},
      {{"-vv", "-v"}, "false", "3", "3", "<none>", "<none>"},
      {{"-n5"}, "false", "0", "5", "<none>", "<none>"},
      {{"-n=5"}, "false", "0", "5", "<none>", "<none>"},
      {{"-qn", "7"}, "true", "0", "7", "<none>", "<none>"},
      {{"--number=9"}, "false", "0", "9", "<none>", "<none>"},
      {{"--number", "+9"}, "false", "0", "+9", "<none>", "<none>"},
      {{"a", "-t", "x,y", "b", "--tag=z", "c"}, "false", "0", "3", "x|y|z", "a|b|c"},
      {{"a", "--", "-q", "--number"}, "false", "0", "3", "<none>", "a|-q|--number"},
      {{"-", "b"}, "false", "0", "3", "<none>", "-|b"},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.args);
    ASSERT_TRUE(outcome.matches) << ::testing::PrintToString(c.args) << "\n" << outcome.error;
    const ArgMatches& m = *outcome.matches;
    EXPECT_EQ(joined(m, "quiet"), c.quiet) << ::testing::PrintToString(c.args);
    EXPECT_EQ(joined(m, "verbose"), c.verbose) << ::testing::PrintToString(c.args);
    EXPECT_EQ(joined(m, "number"), c.number) << ::testing::PrintToString(c.args);
    EXPECT_EQ(joined(m, "tags"), c.tags) << ::testing::PrintToString(c.args);
    EXPECT_EQ(joined(m, "words"), c.words) << ::testing::PrintToString(c.args);
  }
}

TEST(Parse, CountStopsAt255) {
  // Three hundred -v flags saturate the count at 255 instead of failing.
  std::vector<std::string> args(300, "-v");
  auto outcome = run(args);
  ASSERT_TRUE(outcome.matches);
  EXPECT_EQ(joined(*outcome.matches, "verbose"), "255");
}

TEST(Parse, EnvironmentFallbackSplitsAndYieldsToTheCommandLine) {
  EXPECT_EQ(joined(*run({}, {{"TOY_TAGS", "a,b"}}).matches, "tags"), "a|b");
  // A command-line value replaces the variable entirely rather than adding to it.
  EXPECT_EQ(joined(*run({"-t", "c"}, {{"TOY_TAGS", "a,b"}}).matches, "tags"), "c");
}

TEST(Parse, OptionDoesNotSwallowADashWord) {
  // "-q" starts with a dash, so it is not taken as -n's value, and the value is reported missing.
  EXPECT_EQ(run({"-n", "-q"}).error,
            "error: a value is required for '--number <N>' but none was supplied\n\n"
            "Usage: toy [OPTIONS] [WORD]... [COMMAND]\n\nFor more information, try '--help'.\n");
  EXPECT_NE(run({"-n", "300"}).error.find("number too large to fit in target type"), std::string::npos);
}

TEST(Parse, GlobalsReachTheRootFromAnyLevel) {
  // Globals given after the subcommand are still stored in the root's matches, and the hidden
  // alias resolves to the subcommand's real name.
  auto outcome = run({"r", "-q", "-vv"});
  ASSERT_TRUE(outcome.matches) << outcome.error;
  EXPECT_EQ(joined(*outcome.matches, "quiet"), "true");
  EXPECT_EQ(joined(*outcome.matches, "verbose"), "2");
  ASSERT_NE(outcome.matches->subcommand(), nullptr);
  EXPECT_EQ(outcome.matches->subcommand()->name, "run");
}

TEST(Parse, DefaultsAreCheckedLikeGivenValues) {
  EXPECT_NE(run({"strict"}).error.find("invalid value '0' for '--level <L>': 0 is not in 1..=18446744073709551615"),
            std::string::npos);
  EXPECT_TRUE(run({"strict", "--level", "2"}).matches);
}

TEST(Parse, VersionOnlyAtTheTop) {
  EXPECT_EQ(run({"-V"}).error, "toy 1.2.3\n");
  // --version is accepted only where the version is defined, so under "run" it is an unknown
  // argument.
  EXPECT_NE(run({"run", "--version"}).error.find("unexpected argument '--version' found"), std::string::npos);
}

TEST(RenderError, RawMessageHasNoUsage) {
  // A message that already has its own lines is printed without the usage and help hint.
  ParseError raw = make_usage_error(ErrorKind::ValueValidation, "bad thing\n\ntip: fix it\n");
  EXPECT_EQ(without_styles(render_error(raw)), "error: bad thing\n\ntip: fix it\n");
  EXPECT_EQ(without_styles(render_error(make_usage_error(ErrorKind::ValueValidation, "one line"))),
            "error: one line\n");
  std::string styled_text = render_error(raw);
  // Unstripped output starts the prefix with bold and red escape codes.
  EXPECT_TRUE(styled_text.starts_with("\x1b[1m\x1b[31merror:\x1b[0m"));
}

TEST(RenderHelp, WrapsToTheWidth) {
  CommandDef root;
  root.name = "toy";
  root.about = "one two three four five six seven eight nine ten eleven twelve";
  root.args = {arg_def("long", [](ArgDef& a) {
    a.long_name = "long", a.help = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";
  })};
  for (int width : {30, 40, 60}) {
    for (auto kind : {HelpKind::Short, HelpKind::Long}) {
      std::string help = without_styles(render_help(root, {}, kind, "toy", width));
      std::size_t start = 0;
      while (start < help.size()) {
        std::size_t end = help.find('\n', start);
        // Every rendered line must fit the width once styles are stripped.
        EXPECT_LE(display_width(help.substr(start, end - start)), static_cast<std::size_t>(width)) << help;
        start = end + 1;
      }
      // The last word of the long help text must survive the wrapping.
      EXPECT_NE(help.find("lambda"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvane::cli
