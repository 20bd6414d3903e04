/*
 * Tests the fan-out progress bar that concurrent workers share. fanout_progress returns a
 * ProgressHandle, and every copy of it advances one ProgressDisplay. The bar is drawn only in
 * Animated mode, with standard error on a terminal whose TERM is set and not dumb. Each frame is
 * the erase sequence followed by the rendered template, and finish_and_clear erases the line. A
 * warning appears above the bar, which is then redrawn. The display lives while any handle still
 * holds it, so a worker released after the caller can still advance.
 */
#include "core/fanout_progress.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/settings.h"
#include "support/capture.h"

namespace quorvane::core {
namespace {

using testing::CaptureFd;
using testing::ScopedEnv;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Frames end in the elapsed time, which depends on the machine's speed: "Ns" stands for any count.
std::string any_elapsed(std::string_view text) {
  // A digit run counts as elapsed time only when a space precedes it and an 's' follows that ends
  // the text or comes before '\r'. For example, "1/3 12s\r" becomes "1/3 Ns\r", while the digits
  // of "1/3" stay because no 's' follows them.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    const bool elapsed = j > i && i > 0 && text[i - 1] == ' ' && j < text.size() && text[j] == 's' &&
                         (j + 1 == text.size() || text[j + 1] == '\r');
    if (elapsed) {
      out += "Ns";
      i = j + 1;
    } else {
      // Any other text is copied unchanged. std::max ensures at least one character per step, so a
      // non-digit still moves the scan forward.
      out.append(text.substr(i, std::max(j, i + 1) - i));
      i = std::max(j, i + 1);
    }
  }
  return out;
}

// A carriage return and then the ANSI erase-whole-line sequence; it comes before every frame and
// ends a cleared run.
constexpr std::string_view erase = "\r\x1b[2K";

// Unlike the guard in the events tests, this one applies the given mode, colour and glyph choice
// on construction.
struct ModeGuard {
  core::Settings& s = core::settings_for_startup();
  core::ProgressMode mode = s.progress_mode;
  bool color = s.stderr_color;
  bool unicode = s.unicode_symbols;
  ModeGuard(core::ProgressMode m, bool c, bool u) {
    s.progress_mode = m;
    s.stderr_color = c;
    s.unicode_symbols = u;
  }
  ~ModeGuard() {
    s.progress_mode = mode;
    s.stderr_color = color;
    s.unicode_symbols = unicode;
  }
};

TEST(FanoutProgress, BarCharactersAndColourBySettings) {
  struct Case {
    bool color, unicode;
    std::string expected;
  };
  // At 1 of 3 on a 30-cell bar: 10 full cells, one partial cell at the edge, then 19 empty cells.
  const std::string ascii = repeat("#", 10) + "=" + repeat("-", 19);
  const std::string blocks = repeat("█", 10) + "▓" + repeat("░", 19);
  const Case cases[] = {
      {false, true, "  sources [" + blocks + "] 1/3 0s"},
      {false, false, "  sources [" + ascii + "] 1/3 0s"},
      // Only the bar is coloured.
      {true, true, "  sources [\x1b[34m" + blocks + "\x1b[0m] 1/3 0s"},
      {true, false, "  sources [\x1b[34m" + ascii + "\x1b[0m] 1/3 0s"},
  };
  // The frame state is set by hand, so the elapsed time renders as 0s.
  for (const auto& c : cases) {
    core::FrameState state;
    state.pos = 1;
    state.len = 3;
    state.msg = "sources";
    EXPECT_EQ(core::render_frame(fanout_style(c.color, c.unicode), state), c.expected);
  }
  // The bar is 30 cells wide; with colour the bar key gains ".blue", which renders as escape 34.
  EXPECT_EQ(fanout_template(true), "  {msg} [{bar:30.blue}] {pos}/{len} {elapsed}");
  EXPECT_EQ(fanout_template(false), "  {msg} [{bar:30}] {pos}/{len} {elapsed}");
}

TEST(FanoutProgress, HiddenOutsideTheAnimatedMode) {
  ScopedEnv term("TERM", "xterm");
  for (const auto mode :
       {core::ProgressMode::NoStatus, core::ProgressMode::StatusLines, core::ProgressMode::JsonEvents}) {
    // Even a hidden handle keeps count: the copy's three advances show in the original, since both
    // share one display.
    const ModeGuard guard(mode, true, true);
    CaptureFd capture(2, CaptureFd::Target::Terminal);
    ProgressHandle handle = fanout_progress(3, "sources");
    EXPECT_TRUE(handle.hidden());
    // A hidden display reports no length.
    EXPECT_FALSE(handle.length());
    ProgressHandle copy = handle;
    for (int i = 0; i < 3; ++i) copy.advance();
    copy.release();
    EXPECT_EQ(handle.position(), 3u);
    handle.finish_and_clear();
    handle.release();
    handle.advance();  // a released handle does nothing
    // Once released, the handle reads position 0 and its advance has no effect.
    EXPECT_EQ(handle.position(), 0u);
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(FanoutProgress, AnimatedButNotOnADrawingTerminal) {
  struct Case {
    CaptureFd::Target stream;
    const char* term;
  };
  // Standard error to a file, TERM set to dumb, and TERM unset each suppress drawing.
  const Case cases[] = {
      {CaptureFd::Target::File, "xterm"},
      {CaptureFd::Target::Terminal, "dumb"},
      {CaptureFd::Target::Terminal, nullptr},
  };
  const ModeGuard guard(core::ProgressMode::Animated, true, true);
  for (const auto& c : cases) {
    ScopedEnv term("TERM", c.term);
    CaptureFd capture(2, c.stream);
    ProgressHandle handle = fanout_progress(2, "sources");
    // The length is reported even though nothing is drawn.
    EXPECT_EQ(handle.length(), 2u);
    handle.advance();
    handle.advance();
    handle.finish_and_clear();
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(FanoutProgress, DrawnOnATerminalAndClearedAfterTheRun) {
  ScopedEnv term("TERM", "xterm");
  struct Case {
    bool color, unicode;
    std::string bars[3];  // at 0, 1 and 2 of 2
  };
  const Case cases[] = {
      // --plain: ASCII cells, no colour.
      {false, false, {repeat("-", 30), repeat("#", 15) + "=" + repeat("-", 14), repeat("#", 30)}},
      {true,
       true,
       {"\x1b[34m" + repeat("░", 30) + "\x1b[0m", "\x1b[34m" + repeat("█", 15) + "▓" + repeat("░", 14) + "\x1b[0m",
        "\x1b[34m" + repeat("█", 30) + "\x1b[0m"}},
  };
  for (const auto& c : cases) {
    const ModeGuard guard(core::ProgressMode::Animated, c.color, c.unicode);
    CaptureFd capture(2, CaptureFd::Target::Terminal);
    ProgressHandle handle = fanout_progress(2, "sources");
    EXPECT_FALSE(handle.hidden());
    ProgressHandle worker = handle;
    worker.advance();
    worker.release();
    handle.advance();
    handle.finish_and_clear();
    std::string expected;
    // There is one frame per position: the first draw at 0, then one after each of the two
    // advances, then the final erase from finish_and_clear.
    for (int pos = 0; pos < 3; ++pos) {
      expected.append(erase).append("  sources [" + c.bars[pos] + "] " + std::to_string(pos) + "/2 Ns");
    }
    expected.append(erase);
    EXPECT_EQ(any_elapsed(capture.text()), expected);
  }
}

TEST(FanoutProgress, WarningsGoAboveTheBar) {
  ScopedEnv term("TERM", "xterm");
  const ModeGuard guard(core::ProgressMode::Animated, false, false);
  CaptureFd capture(2, CaptureFd::Target::Terminal);
  ProgressHandle handle = fanout_progress(1, "sources");
  core::warn("a warning while the workers run");
  handle.advance();
  handle.finish_and_clear();
  const std::string e(erase);
  const std::string empty = "  sources [" + repeat("-", 30) + "] 0/1 Ns";
  // The bar is erased, the warning line printed, and the bar redrawn unchanged at 0/1 before the
  // advance draws 1/1.
  EXPECT_EQ(any_elapsed(capture.text()), e + empty + e + "  ! a warning while the workers run\n" + empty + e +
                                             "  sources [" + repeat("#", 30) + "] 1/1 Ns" + e);
}

TEST(FanoutProgress, CutOffByADeadline) {
  ScopedEnv term("TERM", "xterm");
  const ModeGuard guard(core::ProgressMode::Animated, false, false);
  CaptureFd capture(2, CaptureFd::Target::Terminal);
  ProgressHandle handle = fanout_progress(3, "sources");
  ProgressHandle late = handle;
  handle.advance();
  // The caller stops collecting below the length: the bar is erased all the same.
  handle.finish_and_clear();
  handle.release();
  const std::string cleared = capture.text();
  // The cut-off run ends on its last frame, 1/3, followed by the erase sequence.
  EXPECT_TRUE(any_elapsed(cleared).ends_with("] 1/3 Ns\r\x1b[2K")) << cleared;
  // A worker still running after the deadline advances and goes; nothing more is drawn.
  late.advance();
  // The late copy still counts onto the shared display: the caller's advance plus its own make 2.
  EXPECT_EQ(late.position(), 2u);
  late.release();
  // Nothing is appended after the clear, even though the position changed.
  EXPECT_EQ(capture.text(), cleared);
}

TEST(FanoutProgress, ManyWorkersAdvanceOneDisplay) {
  constexpr int workers = 32;
  constexpr int steps = 200;
  ScopedEnv term("TERM", "xterm");
  const ModeGuard guard(core::ProgressMode::Animated, false, false);
  CaptureFd capture(2, CaptureFd::Target::Terminal);
  // The length equals the total number of advances, 32 × 200 = 6400, so the bar ends full.
  ProgressHandle handle = fanout_progress(workers * steps, "sources");
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    // Each thread captures its own copy of the handle and releases it when its loop ends.
    threads.emplace_back([copy = handle]() mutable {
      for (int i = 0; i < steps; ++i) copy.advance();
      copy.release();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(handle.position(), static_cast<std::uint64_t>(workers * steps));
  handle.finish_and_clear();
  EXPECT_TRUE(capture.text().ends_with("\r\x1b[2K"));
}

TEST(FanoutProgress, LivesWhileAnyHandleRemains) {
  // A Hidden draw target writes nothing, which leaves only the lifetime to check.
  auto display = std::make_shared<core::ProgressDisplay>(2, core::DrawTarget::Hidden);
  const std::weak_ptr<core::ProgressDisplay> watch = display;
  ProgressHandle handle(std::move(display));
  std::promise<void> go;
  // The worker waits on the promise, so the caller's finish and release certainly happen before
  // the worker advances.
  std::thread worker([copy = handle, started = go.get_future()]() mutable {
    started.wait();
    copy.advance();
    copy.release();
  });
  // The caller finishes and lets go first, as after a deadline.
  handle.finish_and_clear();
  handle.release();
  // The worker's copy still holds the display after the caller lets go; it expires only once the
  // worker has released and joined.
  EXPECT_FALSE(watch.expired());
  go.set_value();
  worker.join();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorvane::core
