/*
 * Tests the status output written to standard error and the Failure record behind error events.
 * warn, emit_stage, emit_success and print_warning each produce a glyph-and-message line under
 * StatusLines and Animated, and nothing under NoStatus. Under JsonEvents each produces one JSON
 * object per line carrying the schema tag. Unicode or ASCII glyphs follow the settings, and colour
 * reaches only the glyph. failure_from_error splits a "Try:" hint off an error's outermost
 * message. error_event_json and failure_from_json write and read back the error event.
 */
#include "core/events.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/capture.h"

namespace quorvane::core {
namespace {

using testing::CaptureFd;
using testing::ScopedEnv;

// Saves the three process-wide settings that shape output and restores them on destruction, so
// that one test's changes do not leak into the next.
struct ModeGuard {
  Settings& s = settings_for_startup();
  ProgressMode mode = s.progress_mode;
  bool color = s.stderr_color;
  bool unicode = s.unicode_symbols;
  ~ModeGuard() {
    s.progress_mode = mode;
    s.stderr_color = color;
    s.unicode_symbols = unicode;
  }
};

// Captures file descriptor 2 while emit runs. The default target is a file, so standard error is
// not a terminal.
std::string emitted(ProgressMode mode, bool unicode, bool color, void (*emit)(),
                    CaptureFd::Target target = CaptureFd::Target::File) {
  ModeGuard guard;
  guard.s.progress_mode = mode;
  guard.s.unicode_symbols = unicode;
  guard.s.stderr_color = color;
  CaptureFd capture(2, target);
  emit();
  return capture.text();
}

void a_warning() { warn("the catalog came back empty"); }
void a_stage() { emit_stage("searching 3 sources for \"ocean\""); }
void a_success() { emit_success("done"); }
// print_warning renders the same "  ! " line that warn does.
void a_borrowed_warning() { print_warning("borrowed"); }

TEST(Events, TextJsonAndQuietForms) {
  struct Case {
    ProgressMode mode;
    bool unicode;
    void (*emit)();
    const char* expected;
  };
  // Stage lines start at the margin, while warnings and successes are indented by two spaces. JSON
  // members come out in key order event, message, schema, each followed by a newline.
  const Case cases[] = {
      {ProgressMode::StatusLines, true, a_warning, "  \xe2\x9a\xa0 the catalog came back empty\n"},
      {ProgressMode::StatusLines, false, a_warning, "  ! the catalog came back empty\n"},
      {ProgressMode::Animated, true, a_stage, "\xe2\x96\xb8 searching 3 sources for \"ocean\"\n"},
      {ProgressMode::StatusLines, false, a_stage, "> searching 3 sources for \"ocean\"\n"},
      {ProgressMode::StatusLines, true, a_success, "  \xe2\x9c\x93 done\n"},
      {ProgressMode::StatusLines, false, a_success, "  + done\n"},
      {ProgressMode::StatusLines, false, a_borrowed_warning, "  ! borrowed\n"},
      {ProgressMode::NoStatus, true, a_warning, ""},
      {ProgressMode::NoStatus, true, a_stage, ""},
      {ProgressMode::NoStatus, true, a_success, ""},
      {ProgressMode::JsonEvents, true, a_warning,
       "{\"event\":\"warning\",\"message\":\"the catalog came back empty\",\"schema\":\"quorvane-events/1\"}\n"},
      {ProgressMode::JsonEvents, false, a_stage,
       "{\"event\":\"stage\",\"message\":\"searching 3 sources for "
       "\\\"ocean\\\"\",\"schema\":\"quorvane-events/1\"}\n"},
      {ProgressMode::JsonEvents, true, a_success,
       "{\"event\":\"ok\",\"message\":\"done\",\"schema\":\"quorvane-events/1\"}\n"},
  };
  // CLICOLOR_FORCE is removed for the whole table, so an inherited value cannot push colour into
  // the captured text.
  ScopedEnv no_force("CLICOLOR_FORCE", nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(emitted(c.mode, c.unicode, false, c.emit), c.expected);
  }
}

TEST(Events, JsonEscapesWhatTextKeeps) {
  ModeGuard guard;
  guard.s.progress_mode = ProgressMode::JsonEvents;
  {
    CaptureFd capture(2);
    emit_event("note", "", "", "a \"quoted\" back\\slash\ttab\x01");
    EXPECT_EQ(capture.text(),
              "{\"event\":\"note\",\"message\":\"a \\\"quoted\\\" back\\\\slash\\ttab\\u0001\","
              "\"schema\":\"quorvane-events/1\"}\n");
  }
  guard.s.progress_mode = ProgressMode::StatusLines;
  CaptureFd capture(2);
  // The text form prints the given glyph "*" and writes the message bytes as they are.
  emit_event("note", "", "*", "a \"quoted\" back\\slash\ttab");
  EXPECT_EQ(capture.text(), "* a \"quoted\" back\\slash\ttab\n");
}

TEST(Events, GlyphStyledOnlyWhenStandardErrorTakesColour) {
  // The environment is pinned so that only the capture target and the colour setting decide
  // whether escapes appear.
  ScopedEnv term("TERM", "xterm");
  ScopedEnv no_color("NO_COLOR", nullptr);
  ScopedEnv force("CLICOLOR_FORCE", nullptr);
  ScopedEnv clicolor("CLICOLOR", nullptr);
  // On a terminal the yellow glyph reaches it; the message itself is never styled.
  EXPECT_EQ(emitted(ProgressMode::StatusLines, true, true, a_warning, CaptureFd::Target::Terminal),
            "  \x1b[33m\xe2\x9a\xa0\x1b[0m the catalog came back empty\n");
  // --color always with standard error in a file: the writer's own decision strips the escapes.
  EXPECT_EQ(emitted(ProgressMode::StatusLines, true, true, a_warning, CaptureFd::Target::File),
            "  \xe2\x9a\xa0 the catalog came back empty\n");
  // --color never on a terminal.
  EXPECT_EQ(emitted(ProgressMode::StatusLines, false, false, a_stage, CaptureFd::Target::Terminal),
            "> searching 3 sources for \"ocean\"\n");
}

TEST(Failure, SplitsTheHintFromTheOutermostMessage) {
  struct Case {
    Error error;
    std::string message, hint;
    std::vector<std::string> causes;
  };
  // default_hint is the hint used when the outermost message has no "Try:" line.
  const std::string fallback = default_hint();
  // Only the outermost message is split at "\n  Try:". The hint is trimmed, while the message
  // keeps its own spaces; causes pass through untouched even when they hold a Try line. A message
  // of two lines without a hint stays whole and gets the default hint.
  const Case cases[] = {
      {Error("no source answered\n  Try:   check your connection  "),
       "no source answered",
       "check your connection",
       {}},
      {Error("two\nlines without a hint"), "two\nlines without a hint", fallback, {}},
      {Error("outer\n  Try:   first", {"cause one\n  Try:   not split", "cause two"}),
       "outer",
       "first",
       {"cause one\n  Try:   not split", "cause two"}},
      {Error(" keeps its spaces \n  Try:x"), " keeps its spaces ", "x", {}},
  };
  for (const auto& c : cases) {
    const Failure f = failure_from_error(c.error);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.try_hint, c.hint);
    EXPECT_EQ(f.causes, c.causes);
  }
  EXPECT_NE(fallback.find("if this keeps happening, report it at "), std::string::npos);
}

TEST(Failure, ErrorEventHasEveryMemberInByteOrder) {
  // Members are written in byte order (causes, event, message, schema, try), and causes is present
  // even when it is empty.
  const Failure without{"cannot locate your home directory", {}, "set HOME to your home directory"};
  EXPECT_EQ(error_event_json(without).dump(),
            "{\"causes\":[],\"event\":\"error\",\"message\":\"cannot locate your home directory\","
            "\"schema\":\"quorvane-events/1\",\"try\":\"set HOME to your home directory\"}");
  const Failure with{"m", {"a", "b"}, "t"};
  // Reading the event back recovers the message, the causes in their order and the hint.
  const auto back = failure_from_json(error_event_json(with));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message, "m");
  EXPECT_EQ(back->causes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(back->try_hint, "t");
}

TEST(Failure, ReadBackNeedsEveryMemberWithItsType) {
  // Each text lacks one of message, causes or try, gives one of them the wrong type, or is not an
  // object at all.
  const char* refused[] = {
      R"({"causes":[],"try":"t"})",
      R"({"message":"m","try":"t"})",
      R"({"message":"m","causes":[]})",
      R"({"message":1,"causes":[],"try":"t"})",
      R"({"message":"m","causes":"x","try":"t"})",
      R"({"message":"m","causes":[1],"try":"t"})",
      R"(["message"])",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(failure_from_json(nlohmann::json::parse(text))) << text;
  }
  EXPECT_TRUE(failure_from_json(
      nlohmann::json::parse(R"({"schema":"quorvane-events/1","event":"error","message":"m","causes":[],"try":"t"})")));
}

}  // namespace
}  // namespace quorvane::core
