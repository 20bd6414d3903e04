#pragma once

// The progress display on standard error: a spinner or a counted bar drawn from a template, kept on
// the live line of standard error (see term.h) so that diagnostics written meanwhile never garble it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/term.h"

namespace quorvane::core {

enum class ProgressKey { Spinner, Msg, Elapsed, Bar, Pos, Len, WideBar };

// One piece of a template: literal text, or a key with its bar width and colour.
struct TemplatePart {
  std::optional<ProgressKey> key;  // none: `literal`
  std::string literal;
  unsigned width = 0;  // `bar` only; 0 means the default width
  Style style;
};

struct ProgressTemplate {
  std::vector<TemplatePart> parts;
};

// Reads a template: literal text with keys in braces, "{key}", "{key:WIDTH}", "{key:.COLOUR}" or
// "{key:WIDTH.COLOUR}". Keys: spinner, msg, elapsed, bar, pos, len, wide_bar; a width only on bar;
// colours: black, red, green, yellow, blue, magenta, cyan, white. Anything else is refused, as is
// more than one wide_bar.
Result<ProgressTemplate> parse_progress_template(std::string_view text);

inline constexpr unsigned default_bar_width = 20;

struct ProgressStyle {
  ProgressTemplate layout;
  // The finished part, the boundary cell, the rest.
  std::array<std::string, 3> bar_chars{"#", "=", "-"};
  std::vector<std::string> tick_chars{"|", "/", "-", "\\"};
};

// "{wide_bar} {pos}/{len}": what a display shows when given no style or a template it refused.
ProgressStyle default_progress_style();

// Splits text into its characters (UTF-8 sequences); for bar and tick characters.
std::vector<std::string> split_chars(std::string_view text);

// Everything one frame shows.
struct FrameState {
  std::uint64_t pos = 0;
  std::optional<std::uint64_t> len;
  std::string_view msg;
  std::chrono::nanoseconds elapsed{0};
  std::size_t tick = 0;
  unsigned columns = 80;  // terminal width: room for wide_bar and where the line is cut
};

// The frame's text, cut to `columns` so that it never wraps (a wrapped line could not be erased).
std::string render_frame(const ProgressStyle& style, const FrameState& state);

// A bar of `width` cells: full at or past the length (and for a length of 0), empty at 0 or
// without a length, else the finished cells, one boundary cell and the rest.
std::string render_bar(const std::array<std::string, 3>& chars, unsigned width, std::uint64_t pos,
                       std::optional<std::uint64_t> len);

// Whole seconds, minutes, hours or days with their unit letter: "0s", "59s", "1m", "2h", "3d".
std::string compact_duration(std::chrono::nanoseconds elapsed);

// Cuts text to `columns` visible characters; escape sequences are kept and cost nothing, and a cut
// line that carried any ends with the style reset.
std::string fit_to_columns(std::string_view text, unsigned columns);

// Redraw budget: at most one draw every 50 ms on average, with bursts of up to 20.
class DrawRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds interval{50};
  static constexpr unsigned burst = 20;

  explicit DrawRateLimiter(Clock::time_point start) : refilled_(start) {}
  // Takes one draw from the budget, or says no.
  bool allow(Clock::time_point now);

 private:
  Clock::time_point refilled_;
  unsigned tokens_ = burst;
};

enum class DrawTarget { Stderr, Hidden };

// Whether a display on standard error would draw: a terminal whose TERM is set and not "dumb".
bool stderr_draws();

// One progress display. Advancing is safe from any thread: the position is atomic, and drawing takes
// the display's own lock and then standard error's. Share it through std::shared_ptr; the last owner
// ends its ticker and erases its line.
class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // A counted bar with a length, or a spinner without one. A Stderr target that cannot draw
  // (see stderr_draws) behaves as Hidden. `now` is the clock of elapsed time and the redraw budget.
  ProgressDisplay(std::optional<std::uint64_t> len, DrawTarget target, Now now = Clock::now);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool draws() const { return draws_; }
  std::optional<std::uint64_t> length() const { return len_; }
  std::uint64_t position() const { return pos_.load(std::memory_order_relaxed); }
  bool finished() const;

  void set_style(ProgressStyle style);
  // Redraws, as every change does (within the redraw budget).
  void set_message(std::string message);
  void inc(std::uint64_t delta = 1);
  // Steps the spinner by one character.
  void tick();
  // Ticks on a thread of the display's own every `interval` until the display is finished.
  void enable_ticker(std::chrono::milliseconds interval);
  // Erases the line; the display is done and later changes draw nothing. Stops the ticker.
  void finish_and_clear();

 private:
  void draw_locked();

  const std::optional<std::uint64_t> len_;
  const bool draws_;
  const Now now_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> pos_{0};

  mutable std::mutex mutex_;  // guards everything below
  ProgressStyle style_;
  std::string message_;
  std::size_t tick_ = 0;
  bool finished_ = false;
  DrawRateLimiter limiter_;
  std::condition_variable ticker_wake_;
  std::thread ticker_;
};

}  // namespace quorvane::core
