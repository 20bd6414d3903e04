/*
 * Tests three steps of start-up: the early scan of output options before full parsing, the cache
 * budget read from QUORVANE_CACHE_MAX_MB, and the output settings and progress mode built from
 * parsed options. Each test runs a table of cases, so adding a case means adding one more row.
 */
#include "app/program.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(PreScan, ReadsOutputOptionsBeforeParsing) {
  using core::ColorChoice;
  struct Case {
    std::vector<std::string> args;
    bool json, plain, no_color;
    ColorChoice color;
  };
  // The flags read are --json, --plain and --no-color. --color takes its value after a space or
  // "=" and matches it without regard to case. A refused value leaves the choice as it was, so the
  // last accepted value wins.
  const Case cases[] = {
      {{}, false, false, false, ColorChoice::Auto},
      {{"search", "x", "--json", "--plain", "--no-color"}, true, true, true, ColorChoice::Auto},
      {{"--color", "never"}, false, false, false, ColorChoice::Never},
      {{"--color=ALWAYS"}, false, false, false, ColorChoice::Always},
      {{"--color="}, false, false, false, ColorChoice::Auto},
      // The last argument: nothing follows, nothing changes.
      {{"--color"}, false, false, false, ColorChoice::Auto},
      // "--" is taken as the value (and refused); the scan goes on after it.
      {{"--color", "--", "--json"}, true, false, false, ColorChoice::Auto},
      {{"--color", "bogus", "--color", "never"}, false, false, false, ColorChoice::Never},
      {{"--color", "always", "--color", "bogus"}, false, false, false, ColorChoice::Always},
      // Nothing after a bare "--" counts.
      {{"search", "--", "--json", "--color=never"}, false, false, false, ColorChoice::Auto},
      // Short options, values and other words are ignored.
      {{"-q", "--jsonx", "--plain=1", "json"}, false, false, false, ColorChoice::Auto},
  };
  for (const auto& c : cases) {
    PreScan scan = prescan_arguments(c.args);
    // Each failure prints the arguments, which tells the cases apart.
    EXPECT_EQ(scan.json, c.json) << ::testing::PrintToString(c.args);
    EXPECT_EQ(scan.plain, c.plain) << ::testing::PrintToString(c.args);
    EXPECT_EQ(scan.no_color, c.no_color) << ::testing::PrintToString(c.args);
    EXPECT_EQ(scan.color, c.color) << ::testing::PrintToString(c.args);
  }
}

TEST(CacheBudget, WholeMegabytesFromOneToTenThousand) {
  struct Valid {
    std::string raw;
    std::uint64_t bytes;
  };
  // The value counts whole megabytes of 1,000,000 bytes. Spaces, tabs, newlines, a no-break space
  // and an ideographic space around it are trimmed, and one leading plus sign is allowed.
  const Valid valid[] = {
      {"250", 250'000'000}, {"  250 ", 250'000'000},   {"+250", 250'000'000},  {"\u00a0250\u3000", 250'000'000},
      {"1", 1'000'000},     {"10000", 10'000'000'000}, {"\t30\n", 30'000'000},
  };
  for (const auto& c : valid) {
    CacheBudget budget = parse_cache_budget(c.raw);
    ASSERT_TRUE(budget.bytes) << c.raw << ": " << budget.error;
    EXPECT_EQ(*budget.bytes, c.bytes) << c.raw;
  }
  for (std::string raw :
       {"0", "10001", "-5", "+", "", "   ", "2.5", "1e3", "18446744073709551616", "++5", "5 5", "\xff"}) {
    CacheBudget budget = parse_cache_budget(raw);
    EXPECT_FALSE(budget.bytes) << raw;
  }
  EXPECT_EQ(parse_cache_budget(" 0 ").error,
            "invalid value ' 0 ' for QUORVANE_CACHE_MAX_MB: whole megabytes from 1 to 10000\n\n"
            "tip: set it to a number such as 100, or unset it for the 30 MB default\n");
  // The invalid byte shows in the message as U+FFFD, the replacement character, encoded in UTF-8.
  EXPECT_EQ(parse_cache_budget("a\xff").error.substr(0, 24), "invalid value 'a\xef\xbf\xbd' for");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(Settings, OutputSettingsAndProgressModeFromTheCommandLine) {
  using core::ColorChoice;
  using core::ProgressMode;
  using core::Verbosity;
  struct Case {
    bool quiet;
    std::uint8_t verbose;
    bool json, no_color, plain, no_progress, tty;
    ColorChoice given;
    Verbosity verbosity;
    ColorChoice color;
    ProgressMode mode;
  };
  // The rows show the order of precedence. Quiet beats any verbose count, and no-color or plain
  // force Never even over Always. Json gives JSON events unless quiet silences progress. Otherwise
  // no-progress or a non-terminal gives status lines.
  const Case cases[] = {
      {false, 0, false, false, false, false, true, ColorChoice::Auto, Verbosity::Normal, ColorChoice::Auto,
       ProgressMode::Animated},
      {false, 0, false, false, false, false, false, ColorChoice::Auto, Verbosity::Normal, ColorChoice::Auto,
       ProgressMode::StatusLines},
      {false, 0, false, false, false, true, true, ColorChoice::Always, Verbosity::Normal, ColorChoice::Always,
       ProgressMode::StatusLines},
      {false, 3, true, false, false, true, true, ColorChoice::Auto, Verbosity::Verbose, ColorChoice::Auto,
       ProgressMode::JsonEvents},
      {true, 2, true, false, false, false, true, ColorChoice::Auto, Verbosity::Quiet, ColorChoice::Auto,
       ProgressMode::NoStatus},
      {false, 0, false, true, false, false, true, ColorChoice::Always, Verbosity::Normal, ColorChoice::Never,
       ProgressMode::Animated},
      {false, 0, false, false, true, false, true, ColorChoice::Always, Verbosity::Normal, ColorChoice::Never,
       ProgressMode::Animated},
  };
  for (const auto& c : cases) {
    cli::Cli line;
    line.quiet = c.quiet;
    line.verbose = c.verbose;
    line.json = c.json;
    line.no_color = c.no_color;
    line.plain = c.plain;
    line.no_progress = c.no_progress;
    line.color = c.given;
    core::OutputSettings out = output_settings(line);
    EXPECT_EQ(out.json, c.json);
    EXPECT_EQ(out.plain, c.plain);
    // The progress setting is the negation of --no-progress, whatever progress mode is chosen.
    EXPECT_EQ(out.progress, !c.no_progress);
    EXPECT_EQ(out.verbosity, c.verbosity);
    EXPECT_EQ(out.color, c.color);
    EXPECT_EQ(progress_mode_for(line, c.tty), c.mode);
  }
}

}  // namespace
}  // namespace quorvane
