/*
 * Tests roff_escape on single strings, and write_man_page on a small hand-built command tree and
 * on the plain CLI definition. The page checks cover the .TH header, the order of sections with
 * VERSION last, what the page shows and what hidden items leave out, and a limit of 80 characters
 * per source line. A failed write must leave the caller's output string as it was.
 */
#include "cli/roff.h"

#include <gtest/gtest.h>

#include "cli/command_table.h"

namespace quorvane::cli {
namespace {

// Each hyphen becomes \-, each backslash becomes \e, and a leading dot or apostrophe gets \& in
// front so roff does not read the line as a request. Empty input stays empty.
TEST(RoffEscape, ShieldsWhatRoffWouldRead) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"plain text", "plain text"},
      {"--per-source", "\\-\\-per\\-source"},
      {"a\\b", "a\\eb"},
      {"\\-", "\\e\\-"},  // the backslash is escaped before the hyphen gets one
      {".SH not a request", "\\&.SH not a request"},
      {"'quoted", "\\&'quoted"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(roff_escape(text), want) << text;
}

// Built so each man page feature appears once: a value name, a default, an environment variable,
// possible values with one of them hidden, a hidden argument, an alias, both after_help and
// after_long_help, and a hidden subcommand.
CommandDef small_tool() {
  CommandDef root;
  root.name = "tool";
  root.version = "1.2.3";
  root.about = "Does things";
  root.long_about = "Does things.\n\nA second paragraph about -x.";
  root.after_long_help = "Examples:\n  tool -x   left to the program";
  ArgDef level;
  level.id = "level";
  level.long_name = "level";
  level.short_name = 'l';
  level.value_names = {"N"};
  level.action = ArgAction::Set;
  level.help = "How much";
  level.defaults = {"3"};
  level.env = "TOOL_LEVEL";
  level.possible_values = {{"low", "Only a little", false}, {"high", "", false}, {"secret", "", true}};
  ArgDef hidden;
  hidden.id = "hidden";
  hidden.long_name = "internal-switch";
  hidden.hidden = true;
  root.args = {level, hidden};
  CommandDef run;
  run.name = "run";
  run.about = "Run it";
  run.aliases = {"r"};
  run.after_help = "Examples:\n  tool run now";
  CommandDef secret;
  secret.name = "secret-command";
  secret.hidden = true;
  root.subcommands = {run, secret};
  return root;
}

TEST(ManPage, SectionsInOrderWithVersionLast) {
  std::string page;
  ASSERT_TRUE(write_man_page(small_tool(), "2024-05-06", page).ok());
  // rfind with position 0 only matches at the start, so this checks that the page begins with the
  // .TH line.
  EXPECT_EQ(page.rfind(".TH TOOL 1 \"2024-05-06\" \"tool 1.2.3\"\n", 0), 0u) << page;
  std::size_t last = 0;
  for (const char* header : {".SH NAME\ntool \\- Does things\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                             ".SH COMMANDS\n", ".SS \"tool run\"\n", ".SH VERSION\nv1.2.3\n"}) {
    // Each header is searched for from where the previous one was found, so the sections must
    // appear in this order.
    const std::size_t at = page.find(header, last);
    ASSERT_NE(at, std::string::npos) << header << "\n" << page;
    last = at;
  }
  // Nothing may follow the VERSION section.
  EXPECT_EQ(page.substr(last + std::string_view(".SH VERSION\nv1.2.3\n").size()), "");
}

// The -h and -V entries are expected even though small_tool declares neither. The after_long_help
// example text must be absent, while the after_help example appears inside .nf/.fi.
TEST(ManPage, ListsWhatTheParserAcceptsAndNothingHidden) {
  std::string page;
  ASSERT_TRUE(write_man_page(small_tool(), "2024-05-06", page).ok());
  for (const char* shown : {"\\fB\\-l\\fR, \\fB\\-\\-level\\fR \\fIN\\fR", "[env: TOOL_LEVEL]", "[default: 3]",
                            "\\fBlow\\fR:\nOnly a little", "\\fBhigh\\fR\n", "\\fB\\-h\\fR, \\fB\\-\\-help\\fR",
                            "\\fB\\-V\\fR, \\fB\\-\\-version\\fR", "A second paragraph about \\-x.", "Aliases: r",
                            ".nf\n  tool run now\n.fi\n"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
  }
  for (const char* absent : {"secret", "internal", "left to the program"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST(ManPage, KeepsSourceLinesShortAndFailsWithoutAName) {
  std::string page;
  ASSERT_TRUE(write_man_page(build_plain_cli_command(), "2024-05-06", page).ok());
  std::size_t start = 0;
  while (start < page.size()) {
    const std::size_t end = page.find('\n', start);
    EXPECT_LE(end - start, 80u) << page.substr(start, end - start);
    start = end + 1;
  }
  // The failing call must not touch its output argument, so the string keeps its earlier contents.
  CommandDef nameless = small_tool();
  nameless.name.clear();
  std::string out = "kept";
  EXPECT_FALSE(write_man_page(nameless, "2024-05-06", out).ok());
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace quorvane::cli
