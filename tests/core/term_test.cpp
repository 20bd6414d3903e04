/*
 * Checks decide_color against a table of environment settings and terminal states, then
 * Style::paint's escape output and strip_escapes on several sequence forms. In the table, a
 * non-empty NO_COLOR turns colour off and a non-empty CLICOLOR_FORCE turns it on; after those,
 * CLICOLOR=0 turns it off. Otherwise a terminal is needed, and on one, colour follows a set
 * CLICOLOR or CI, even an empty one, else a TERM that is set and not "dumb".
 */
#include "core/term.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::core {
namespace {

TEST(ColorDecision, FirstMatchingRuleWins) {
  using O = std::optional<std::string>;
  struct Case {
    O no_color, clicolor_force, clicolor, term, ci;
    bool tty;
    bool expected;
    const char* why;
  };
  const O unset;
  const Case cases[] = {
      {unset, unset, unset, O("xterm"), unset, true, true, "terminal with TERM"},
      {unset, unset, unset, O("dumb"), unset, true, false, "dumb terminal"},
      {unset, unset, unset, unset, unset, true, false, "terminal without TERM"},
      {unset, unset, unset, O("xterm"), unset, false, false, "not a terminal"},
      {O("1"), O("1"), unset, O("xterm"), unset, true, false, "NO_COLOR beats everything"},
      {O(""), unset, unset, O("xterm"), unset, true, true, "empty NO_COLOR is ignored"},
      {unset, O("1"), unset, unset, unset, false, true, "CLICOLOR_FORCE without a terminal"},
      {unset, O(""), unset, O("xterm"), unset, false, false, "empty CLICOLOR_FORCE is ignored"},
      {unset, O("1"), O("0"), unset, unset, false, true, "CLICOLOR_FORCE beats CLICOLOR=0"},
      {unset, unset, O("0"), O("xterm"), unset, true, false, "CLICOLOR=0"},
      {unset, unset, O("1"), O("dumb"), unset, true, true, "CLICOLOR set on a dumb terminal"},
      {unset, unset, O(""), unset, unset, true, true, "CLICOLOR set but empty"},
      {unset, unset, unset, unset, O("true"), true, true, "CI on a terminal"},
      {unset, unset, unset, unset, O("true"), false, false, "CI in a pipe"},
      {unset, unset, unset, O("dumb"), O(""), true, true, "CI set but empty still counts"},
  };
  for (const auto& c : cases) {
    ColorEnv env{c.no_color, c.clicolor_force, c.clicolor, c.term, c.ci};
    EXPECT_EQ(decide_color(env, c.tty), c.expected) << c.why;
  }
}

TEST(Style, EffectsBeforeColourThenReset) {
  // Effects such as bold come before the colour code, and one reset ends the text; a default Style
  // adds nothing at all.
  EXPECT_EQ(yellow.paint("!"), "\x1b[33m!\x1b[0m");
  EXPECT_EQ(bold_blue.paint("x"), "\x1b[1m\x1b[34mx\x1b[0m");
  EXPECT_EQ(Style{}.paint("plain"), "plain");
}

TEST(StripEscapes, RemovesEverySequenceKind) {
  struct Case {
    std::string in, out;
  };
  // Covers CSI sequences, OSC sequences ended by ESC backslash or by BEL, a two-byte escape, and
  // sequences cut off at the end, which are dropped to the end; multi-byte UTF-8 passes unchanged.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\x1b[1m\x1b[34m>\x1b[0m stage", "> stage"},
      {"\x1b[38;5;208mrgb\x1b[0m", "rgb"},
      {"\x1b]8;;https://a.example\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]0;title\x07"
       "after",
       "after"},
      {"a\x1b"
       "c"
       "b",
       "ab"},
      {"unterminated \x1b[12", "unterminated "},
      {"ends with escape\x1b", "ends with escape"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_escapes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvane::core
