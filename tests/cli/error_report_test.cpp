/*
 * Tests how parser usage errors and run-time errors become a Failure made of a message, causes and
 * a try hint, and the text and exit code reported for them. event_of parses a command line that
 * must be rejected and hands the parser's error to usage_failure.
 */
#include "cli/error_report.h"

#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace quorvane::cli {
namespace {

// Expects the line to be rejected, then converts the parser's rendered error.
core::Failure event_of(const std::vector<std::string>& args) {
  auto parsed = testing::parse_line(args);
  EXPECT_TRUE(parsed.error) << ::testing::PrintToString(args);
  return usage_failure(*parsed.error);
}

// The first line of the rendered error becomes the message, indented detail lines become causes,
// and a tip line becomes the try hint without its "tip: " prefix.
TEST(UsageEvent, TakesTheRenderedErrorApart) {
  core::Failure number = event_of({"--connect-timeout", "x"});
  EXPECT_EQ(number.message, "invalid value 'x' for '--connect-timeout <SECS>': invalid digit found in string");
  EXPECT_TRUE(number.causes.empty());
  EXPECT_EQ(number.try_hint, "run with --help to see what is accepted");

  core::Failure misspelt = event_of({"serch", "x"});
  EXPECT_EQ(misspelt.message, "unrecognized subcommand 'serch'");
  EXPECT_TRUE(misspelt.causes.empty());
  EXPECT_EQ(misspelt.try_hint, "a similar subcommand exists: 'search'");

  core::Failure value = event_of({"--color", "Never"});
  EXPECT_EQ(value.message, "invalid value 'Never' for '--color <WHEN>'");
  EXPECT_EQ(value.causes, std::vector<std::string>{"[possible values: auto, always, never]"});
  EXPECT_EQ(value.try_hint, "a similar value exists: 'never'");

  core::Failure missing = event_of({"search"});
  // A missing required argument gives a message ending in a colon, with the missing value name as
  // its single cause.
  EXPECT_EQ(missing.message, "the following required arguments were not provided:");
  EXPECT_EQ(missing.causes, std::vector<std::string>{"<QUERY>..."});
}

TEST(UsageEvent, RawMessages) {
  // A raw message made by hand follows the same split: the first line is the message, the blank
  // line is dropped, and the tip becomes the hint.
  auto budget = make_usage_error(ErrorKind::ValueValidation,
                                 "invalid value '0' for QUORVANE_CACHE_MAX_MB: whole megabytes from 1 to 10000\n\n"
                                 "tip: set it to a number such as 100, or unset it for the 30 MB default\n");
  core::Failure failure = usage_failure(budget);
  EXPECT_EQ(failure.message, "invalid value '0' for QUORVANE_CACHE_MAX_MB: whole megabytes from 1 to 10000");
  EXPECT_TRUE(failure.causes.empty());
  EXPECT_EQ(failure.try_hint, "set it to a number such as 100, or unset it for the 30 MB default");

  // Carriage returns, blank lines and surrounding white space go; a later tip replaces an earlier one.
  auto odd = make_usage_error(ErrorKind::ValueValidation, "first \r\n\n  second\r\ntip: one\ntip: two\nUsage: x");
  core::Failure read = usage_failure(odd);
  // The trailing space before the carriage return is trimmed, and the "Usage:" line yields no
  // cause; only "second" remains.
  EXPECT_EQ(read.message, "first");
  EXPECT_EQ(read.causes, std::vector<std::string>{"second"});
  EXPECT_EQ(read.try_hint, "two");
}

// Only the outer message is split at "Try:". Causes keep their text whole, including an embedded
// "Try:", and are printed before the hint.
TEST(RunError, SplitsTheOutermostMessageOnly) {
  core::Error error("nothing answered\n  Try:   check the network   ",
                    {"outer cause\n  Try: not a hint", "root cause"});
  core::Failure failure = build_error_report(error);
  EXPECT_EQ(failure.message, "nothing answered");
  EXPECT_EQ(failure.try_hint, "check the network");
  EXPECT_EQ(failure.causes, (std::vector<std::string>{"outer cause\n  Try: not a hint", "root cause"}));
  EXPECT_EQ(testing::without_styles(run_error_text(failure)),
            "Error: nothing answered\n"
            "  Cause: outer cause\n  Try: not a hint\n"
            "  Cause: root cause\n"
            "  Try:   check the network\n");
  // With styles left in, the header is bold red.
  EXPECT_TRUE(run_error_text(failure).starts_with("\x1b[1m\x1b[31mError:\x1b[0m nothing answered\n"));

  // Without a hint of its own the message stays whole, line breaks and spaces included.
  core::Failure plain = build_error_report(core::Error(" two\nlines "));
  EXPECT_EQ(plain.message, " two\nlines ");
  // When the error carries no hint of its own, a default hint is supplied.
  EXPECT_EQ(plain.try_hint, "if this keeps happening, report it at https://github.com/quorvane/quorvane/issues");
  EXPECT_TRUE(plain.causes.empty());
}

// An error marked as coming from closed standard output prints nothing and yields exit code 0.
TEST(RunError, OnlyOurOwnClosedOutputIsSilent) {
  core::OutputSettings settings;
  settings.color = core::ColorChoice::Never;
  core::Error closed("Broken pipe (os error 32)");
  closed.mark_stdout_closed();
  EXPECT_EQ(report_run_error(closed, settings), 0);
}

}  // namespace
}  // namespace quorvane::cli
