/*
 * Tests the progress display. Table cases check how layout templates such as "{msg}
 * [{bar:30.blue}]" are parsed, and how bars, durations and whole frames are drawn and cut to a
 * width. Other tests check the draw rate limiter and ProgressDisplay writing to a captured
 * standard error. Display tests share a FakeClock, so the budget of twenty draws followed by one
 * per 50 ms does not depend on timing. Each drawn frame and each final clear starts with the erase
 * sequence, so counting erases counts draws. Helper types switch the shared settings to plain
 * status lines and make standard error a drawing terminal, restoring both when they go out of
 * scope.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/settings.h"
#include "support/capture.h"

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;
using testing::CaptureFd;
using testing::ScopedEnv;

// A carriage return followed by ESC[2K returns to column 0 and clears the line; it comes before
// every frame and every clear.
constexpr std::string_view erase = "\r\x1b[2K";

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Each search starts one character past the last match, so overlapping matches count too; for
// erase this is simply the number of draws.
std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A clock that only moves when told, so that frames and the redraw budget do not depend on timing.
struct FakeClock {
  // The counter lives in a shared_ptr so that the functions returned by now() keep seeing advances
  // made through a const clock. It is atomic because ticker and worker threads read it while the
  // test thread moves it.
  std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(0);
  ProgressDisplay::Now now() const {
    return [t = ms] { return ProgressDisplay::Clock::time_point{} + std::chrono::milliseconds(t->load()); };
  }
  void advance(std::chrono::milliseconds by) const { *ms += by.count(); }
};

// If parsing fails the failure is recorded and the default layout is kept. The three bar
// characters are, in order, full, boundary and empty.
ProgressStyle style_of(std::string_view layout, std::array<std::string, 3> chars = {"#", "=", "-"}) {
  ProgressStyle style;
  auto parsed = parse_progress_template(layout);
  EXPECT_TRUE(parsed.ok()) << layout;
  if (parsed) style.layout = std::move(*parsed);
  style.bar_chars = std::move(chars);
  return style;
}

// Plain status lines without colour or Unicode, as diagnostics written beside a display.
struct PlainLines {
  // These fields hold the startup settings' values from before the constructor changes them, and
  // the destructor puts them back so later tests see the original settings.
  Settings& s = settings_for_startup();
  ProgressMode mode = s.progress_mode;
  bool color = s.stderr_color;
  bool unicode = s.unicode_symbols;
  PlainLines() {
    s.progress_mode = ProgressMode::StatusLines;
    s.stderr_color = false;
    s.unicode_symbols = false;
  }
  ~PlainLines() {
    s.progress_mode = mode;
    s.stderr_color = color;
    s.unicode_symbols = unicode;
  }
};

// A terminal on standard error that draws: TERM set and no colour overrides.
struct DrawingTerminal {
  ScopedEnv term{"TERM", "xterm"};
  ScopedEnv no_color{"NO_COLOR", nullptr};
  ScopedEnv force{"CLICOLOR_FORCE", nullptr};
  ScopedEnv clicolor{"CLICOLOR", nullptr};
  // Declared last, the capture is built after the environment is set and released before it is
  // restored.
  CaptureFd capture{2, CaptureFd::Target::Terminal};
};

// Writes literals in quotes, and keys by name with ":width" when the width is non-zero and
// ".colour" when one is set. names is indexed by the key's enum value, so it must follow the
// enum's order.
std::string describe(const ProgressTemplate& layout) {
  static const char* const names[] = {"spinner", "msg", "elapsed", "bar", "pos", "len", "wide_bar"};
  std::string out;
  for (const auto& part : layout.parts) {
    if (!out.empty()) out += "|";
    if (!part.key) {
      out += "'" + part.literal + "'";
      continue;
    }
    out += names[static_cast<int>(*part.key)];
    if (part.width != 0) out += ":" + std::to_string(part.width);
    if (part.style.fg >= 0) out += "." + std::to_string(part.style.fg);
  }
  return out;
}

// Colour names become ANSI foreground codes, such as blue 34, red 31 and cyan 36. A width of 10000
// is still accepted, and a '}' with no opening brace stays literal.
TEST(ProgressTemplate, ReadsKeysWidthsAndColours) {
  struct Case {
    const char* text;
    const char* parts;
  };
  const Case cases[] = {
      {"  {msg} [{bar:30.blue}] {pos}/{len} {elapsed}", "'  '|msg|' ['|bar:30.34|'] '|pos|'/'|len|' '|elapsed"},
      {"  {spinner:.blue} {msg} {elapsed}", "'  '|spinner.34|' '|msg|' '|elapsed"},
      {"{wide_bar} {pos}/{len}", "wide_bar|' '|pos|'/'|len"},
      {"{bar}", "bar"},
      {"{bar:10000}", "bar:10000"},
      {"{msg:.red}{bar:.cyan}", "msg.31|bar.36"},
      {"no keys at all", "'no keys at all'"},
      {"a } stays", "'a } stays'"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_progress_template(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(describe(*parsed), c.parts) << c.text;
  }
}

// Refused: unknown or empty keys; widths on msg, pos or wide_bar; a width of zero, one that is not
// a number, above 10000 or overflowing; an unknown or empty colour; unclosed braces; and a second
// wide_bar.
TEST(ProgressTemplate, RefusesWhatItCannotDraw) {
  for (const char* text :
       {"{nope}", "{}", "{msg:30}", "{pos:3}", "{wide_bar:10}", "{bar:0}", "{bar:x}", "{bar:30.pink}", "{bar:.}",
        "{bar:10001}", "{bar:99999999999}", "{bar", "[{msg]", "{wide_bar} {wide_bar}"}) {
    EXPECT_FALSE(parse_progress_template(text).ok()) << text;
  }
}

TEST(ProgressTemplate, DefaultStyleIsAWideBarWithItsCount) {
  const ProgressStyle style = default_progress_style();
  FrameState state;
  state.pos = 1;
  state.len = 2;
  state.columns = 14;
  // " 1/2" leaves ten cells for the bar.
  EXPECT_EQ(render_frame(style, state), "#####=---- 1/2");
}

// Full cells are pos*width/len, followed by one boundary cell unless the bar is complete. 1/10 of
// 10 gives one full cell, a boundary and eight empty cells; 1/100 gives no full cells but still a
// boundary. A length of 0 counts as done, an unknown length shows empty, and the near-UINT64_MAX
// case shows the multiplication does not overflow.
TEST(ProgressBar, FillsByPositionOverLength) {
  struct Case {
    unsigned width;
    std::uint64_t pos;
    std::optional<std::uint64_t> len;
    std::string expected;
  };
  const Case cases[] = {
      {10, 0, 10, "----------"},
      {10, 1, 10, "#=--------"},
      {10, 5, 10, "#####=----"},
      {10, 9, 10, "#########="},
      {10, 10, 10, "##########"},
      {10, 12, 10, "##########"},  // over-advanced: still just full
      {10, 1, 100, "=---------"},  // less than a cell: the boundary shows that something moved
      {10, 99, 100, "#########="},
      {10, 0, 0, "##########"},  // nothing to do is done
      {10, 3, std::nullopt, "----------"},
      {30, 1, 3, repeat("#", 10) + "=" + repeat("-", 19)},
      {0, 1, 2, ""},
      {4, UINT64_MAX - 1, UINT64_MAX, "###="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_bar({"#", "=", "-"}, c.width, c.pos, c.len), c.expected) << c.pos << "/" << c.width;
  }
  // Multi-byte characters count as one cell each: 1/3 of 6 gives two full cells.
  EXPECT_EQ(render_bar({"█", "▓", "░"}, 6, 1, 3), "██▓░░░");
}

// The largest whole unit is kept and the rest dropped, so 59999 ms is "59s" and 3599 s is "59m".
// Negative durations clamp to "0s".
TEST(ProgressElapsed, CompactWithOneUnitLetter) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* expected;
  };
  const Case cases[] = {
      {0ns, "0s"},    {999ms, "0s"}, {1s, "1s"},      {59999ms, "59s"}, {60s, "1m"},
      {3599s, "59m"}, {3600s, "1h"}, {86399s, "23h"}, {86400s, "1d"},   {-5s, "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_duration(c.elapsed), c.expected) << c.elapsed.count();
}

// Columns count characters, not bytes. Escape sequences take no column, and a cut inside styled
// text still keeps the closing reset.
TEST(ProgressFrame, CutToTheTerminalWidth) {
  struct Case {
    std::string text;
    unsigned columns;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"ab", 4, "ab"},
      {"abcd", 4, "abcd"},
      {"abc", 0, ""},
      {"█▓░x", 2, "█▓"},
      // Escapes cost no column; a cut inside a style ends with the reset.
      {"\x1b[34mabcdef\x1b[0m", 3, "\x1b[34mabc\x1b[0m"},
      {"\x1b[34mab\x1b[0m", 2, "\x1b[34mab\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_columns(c.text, c.columns), c.expected) << c.text;
}

// Rows set pos, len, msg, elapsed, tick and columns in that order. 65 s shows as "1m". A plain
// {bar} is 20 cells wide, and wide_bar gets what is left: 20 columns minus " 1/2" leaves 16. A
// frame wider than the columns is cut, bar included.
TEST(ProgressFrame, RendersEveryKey) {
  struct Case {
    const char* layout;
    FrameState state;
    std::string expected;
  };
  const Case cases[] = {
      {"  {msg} [{bar:10}] {pos}/{len} {elapsed}", {2, 4, "sources", 65s, 0, 80}, "  sources [#####=----] 2/4 1m"},
      {"[{bar:4.blue}] {pos}", {0, 4, "", 0s, 0, 80}, "[\x1b[34m----\x1b[0m] 0"},
      {"{spinner} {msg}", {0, std::nullopt, "reading", 0s, 5, 80}, "/ reading"},
      {"{spinner:.blue}|", {0, std::nullopt, "", 0s, 0, 80}, "\x1b[34m|\x1b[0m|"},
      {"{pos}/{len}", {3, std::nullopt, "", 0s, 0, 80}, "3/"},
      {"{bar}", {1, 2, "", 0s, 0, 80}, "##########=---------"},
      {"{wide_bar} {pos}/{len}", {1, 2, "", 0s, 0, 20}, "########=------- 1/2"},
      {"{msg}{wide_bar}", {1, 2, "abcdefghij", 0s, 0, 6}, "abcdef"},
      {"{msg} {bar:10}", {10, 10, "abcdefghij", 0s, 0, 15}, "abcdefghij ####"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_frame(style_of(c.layout), c.state), c.expected) << c.layout;
  // The tick count picks a character modulo the set, so tick 4 over three characters picks the
  // second. An empty set draws nothing.
  ProgressStyle spinner = style_of("{spinner}");
  spinner.tick_chars = split_chars("⠋⠙⠹");
  EXPECT_EQ(render_frame(spinner, {0, std::nullopt, "", 0s, 4, 80}), "⠙");
  spinner.tick_chars.clear();
  EXPECT_EQ(render_frame(spinner, {0, std::nullopt, "", 0s, 4, 80}), "");
}

// Allowances accumulate per elapsed 50 ms. From 50 ms to 170 ms is 120 ms, which earns two draws
// and carries 20 ms; that reaches a full interval at 200 ms. Refill is capped at the burst of
// twenty, and a time earlier than the last one earns nothing.
TEST(ProgressRate, TwentyAtOnceThenOneEveryFiftyMilliseconds) {
  using Clock = DrawRateLimiter::Clock;
  const Clock::time_point t0{};
  DrawRateLimiter limiter(t0);
  struct Step {
    std::chrono::milliseconds at;
    int attempts;
    int allowed;
  };
  const Step steps[] = {
      {0ms, 25, 20},                     // the burst
      {49ms, 1, 0},                      // not yet one interval
      {50ms, 2, 1},                      // one interval earns one draw
      {170ms, 3, 2},                     // two more intervals; the 20 ms left over still count
      {200ms, 2, 1},     {10s, 30, 20},  // a long pause refills only up to the burst
      {10s - 1ms, 1, 0},                 // a clock that goes back earns nothing
  };
  for (const auto& step : steps) {
    int allowed = 0;
    for (int i = 0; i < step.attempts; ++i) allowed += limiter.allow(t0 + step.at) ? 1 : 0;
    EXPECT_EQ(allowed, step.allowed) << step.at.count() << " ms";
  }
}

// Four cases draw nothing: a hidden target, standard error that is not a terminal, TERM=dumb, and
// TERM unset. Each still counts the position and accepts the ticker, and none writes an escape or
// the message.
TEST(ProgressDisplay, DrawsNothingWithoutADrawingTerminal) {
  struct Case {
    DrawTarget target;
    CaptureFd::Target stream;
    const char* term;
  };
  const Case cases[] = {
      {DrawTarget::Hidden, CaptureFd::Target::Terminal, "xterm"},
      {DrawTarget::Stderr, CaptureFd::Target::File, "xterm"},
      {DrawTarget::Stderr, CaptureFd::Target::Terminal, "dumb"},
      {DrawTarget::Stderr, CaptureFd::Target::Terminal, nullptr},
  };
  const PlainLines lines;
  for (const auto& c : cases) {
    ScopedEnv term("TERM", c.term);
    CaptureFd capture(2, c.stream);
    {
      ProgressDisplay display(3, c.target);
      EXPECT_FALSE(display.draws());
      display.set_style(style_of("{msg} [{bar:10}] {pos}/{len}"));
      display.set_message("sources");
      display.enable_ticker(1ms);
      for (int i = 0; i < 3; ++i) display.inc();
      display.tick();
      // A diagnostic meanwhile is written as it is, with nothing around it.
      warn("careful");
      EXPECT_EQ(display.position(), 3u);
      display.finish_and_clear();
    }
    const std::string text = capture.text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("sources"), std::string::npos) << text;
  }
}

// set_message draws the first frame, each inc draws the next, and the elapsed time follows the
// fake clock. After finish_and_clear the position still counts up to 4, but nothing more is drawn.
TEST(ProgressDisplay, DrawsEachChangeOnOneLineAndErasesIt) {
  DrawingTerminal terminal;
  const FakeClock clock;
  ProgressDisplay display(3, DrawTarget::Stderr, clock.now());
  ASSERT_TRUE(display.draws());
  display.set_style(style_of("  {msg} [{bar:6}] {pos}/{len} {elapsed}"));
  display.set_message("sources");
  display.inc();
  clock.advance(2s);
  display.inc();
  display.inc();
  display.finish_and_clear();
  display.inc();  // a late worker: drawn no more
  display.set_message("late");
  EXPECT_EQ(terminal.capture.text(), std::string(erase) + "  sources [------] 0/3 0s" + std::string(erase) +
                                         "  sources [##=---] 1/3 0s" + std::string(erase) +
                                         "  sources [####=-] 2/3 2s" + std::string(erase) +
                                         "  sources [######] 3/3 2s" + std::string(erase));
  EXPECT_TRUE(display.finished());
  EXPECT_EQ(display.position(), 4u);
}

// set_message spends one of the twenty draws and increments 1 to 19 spend the rest, so the last
// ten changes of the burst are not drawn. The later draw shows position 31, not a queued 20.
TEST(ProgressDisplay, RedrawsWithinTheBudget) {
  DrawingTerminal terminal;
  const FakeClock clock;
  ProgressDisplay display(100, DrawTarget::Stderr, clock.now());
  display.set_style(style_of("{pos}/{len}"));
  display.set_message("");  // the first draw of the burst
  for (int i = 0; i < 30; ++i) display.inc();
  std::string text = terminal.capture.text();
  EXPECT_EQ(count_of(text, erase), 20u);
  EXPECT_TRUE(text.ends_with("19/100")) << text;
  // Once the clock has moved on, the next change shows the position as it is by then.
  clock.advance(50ms);
  display.inc();
  text = terminal.capture.text();
  EXPECT_EQ(count_of(text, erase), 21u);
  EXPECT_TRUE(text.ends_with("31/100")) << text;
  // Erasing is never held back.
  display.finish_and_clear();
  EXPECT_TRUE(terminal.capture.text().ends_with(erase));
}

TEST(ProgressDisplay, GoingAwayErasesItsLine) {
  DrawingTerminal terminal;
  {
    ProgressDisplay display(2, DrawTarget::Stderr);
    display.set_style(style_of("{pos}/{len}"));
    display.set_message("");
  }
  // Dropping the display without finishing still erases the frame it drew.
  EXPECT_EQ(terminal.capture.text(), std::string(erase) + "0/2" + std::string(erase));
  // With the line gone, a diagnostic is written plainly.
  const PlainLines lines;
  warn("plain");
  // The destructor's erase is followed directly by the warning, with no frame drawn back after it.
  EXPECT_TRUE(terminal.capture.text().ends_with(std::string(erase) + "  ! plain\n"));
}

// Each line written through StyledWriter erases the bar, writes the text and redraws the frame
// below it. An empty write changes nothing. After a partial line the bar is not redrawn until the
// next change, which first ends the partial line with a newline. The following write then begins
// after erasing that redrawn bar.
TEST(ProgressDisplay, DiagnosticsGoAboveTheBar) {
  DrawingTerminal terminal;
  const FakeClock clock;
  ProgressDisplay display(2, DrawTarget::Stderr, clock.now());
  display.set_style(style_of("{pos}/{len}"));
  display.set_message("");
  const StyledWriter err(Stream::Stderr, false);
  ASSERT_TRUE(err.write("").ok());  // leaves the bar alone
  ASSERT_TRUE(err.write("  ! careful\n").ok());
  display.inc();
  // A write that stops inside a line keeps its text; the bar goes below it.
  ASSERT_TRUE(err.write("partial").ok());
  display.inc();
  ASSERT_TRUE(err.write(" and the rest\n").ok());
  display.finish_and_clear();
  const std::string e(erase);
  EXPECT_EQ(terminal.capture.text(),
            e + "0/2" + e + "  ! careful\n0/2" + e + "1/2" + e + "partial" + "\n2/2" + e + " and the rest\n2/2" + e);
}

// Once the second display draws, the first no longer owns the line, so its finish writes nothing
// and only the second's finish erases.
TEST(ProgressDisplay, ALaterDisplayTakesTheLineOver) {
  DrawingTerminal terminal;
  const FakeClock clock;
  ProgressDisplay first(2, DrawTarget::Stderr, clock.now());
  first.set_style(style_of("a{pos}"));
  first.set_message("");
  ProgressDisplay second(2, DrawTarget::Stderr, clock.now());
  second.set_style(style_of("b{pos}"));
  second.set_message("");
  // The first no longer owns the line: its end must not erase the second's frame.
  first.finish_and_clear();
  const std::string e(erase);
  EXPECT_EQ(terminal.capture.text(), e + "a0" + e + "b0");
  second.finish_and_clear();
  EXPECT_EQ(terminal.capture.text(), e + "a0" + e + "b0" + e);
}

TEST(ProgressDisplay, TickerTurnsTheSpinnerUntilFinished) {
  DrawingTerminal terminal;
  ProgressDisplay display(std::nullopt, DrawTarget::Stderr);
  ProgressStyle style = style_of("{spinner} {msg}");
  style.tick_chars = split_chars("abc");
  display.set_style(std::move(style));
  display.set_message("reading");
  display.enable_ticker(1ms);
  // A second enable_ticker call must not start another ticker thread.
  display.enable_ticker(1ms);  // one ticker only
  // Waits for the ticker to have drawn every character at least once; bounded, not timed.
  std::string text;
  // Polls at most 5000 times, about 1 ms apart, and stops as soon as each spinner character has
  // appeared.
  for (int i = 0; i < 5000; ++i) {
    text = terminal.capture.text();
    if (text.find("a reading") != std::string::npos && text.find("b reading") != std::string::npos &&
        text.find("c reading") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  display.finish_and_clear();
  const std::string done = terminal.capture.text();
  EXPECT_NE(done.find("a reading"), std::string::npos) << done;
  EXPECT_NE(done.find("b reading"), std::string::npos) << done;
  EXPECT_NE(done.find("c reading"), std::string::npos) << done;
  EXPECT_TRUE(done.ends_with(erase));
  // The ticker has been joined: nothing more arrives.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(terminal.capture.text(), done);
}

// Sixteen threads making 500 increments each must reach exactly 8000, whether the display is
// hidden or drawing.
TEST(ProgressDisplay, ManyThreadsReachExactlyTheLength) {
  constexpr int threads = 16;
  constexpr int steps = 500;
  for (const DrawTarget target : {DrawTarget::Hidden, DrawTarget::Stderr}) {
    DrawingTerminal terminal;
    const FakeClock clock;
    auto display = std::make_shared<ProgressDisplay>(threads * steps, target, clock.now());
    display->set_style(style_of("{bar:10} {pos}/{len}"));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([share = display] {
        for (int i = 0; i < steps; ++i) share->inc();
      });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(display->position(), static_cast<std::uint64_t>(threads * steps));
    display->finish_and_clear();
    // Every frame that made it out is whole: the budget held them to twenty.
    const std::string text = terminal.capture.text();
    // The fake clock never moves, so at most twenty draws pass the limiter, plus the final erase.
    EXPECT_LE(count_of(text, erase), 21u);
  }
}

}  // namespace
}  // namespace quorvane::core
