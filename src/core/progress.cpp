/*
 * Parses progress templates into literal and key parts, renders one frame from a style and a
 * snapshot of state, and drives a display that redraws on standard error. render_frame turns each
 * key into text and sums its visible width, gives a wide_bar whatever columns remain, and
 * fit_to_columns then cuts the line to the terminal width. ProgressDisplay keeps its position
 * atomic and all else under its mutex; set_message, inc and tick reach draw_locked, which takes a
 * token from the DrawRateLimiter before rendering and passing the line to show_live_line.
 * finish_and_clear erases the line once, then wakes and joins the ticker outside the lock.
 */
#include "core/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/utf8.h"

namespace quorvane::core {

namespace {

struct KeyName {
  std::string_view name;
  ProgressKey key;
};
constexpr KeyName key_names[] = {
    {"spinner", ProgressKey::Spinner},  {"msg", ProgressKey::Msg}, {"elapsed", ProgressKey::Elapsed},
    {"bar", ProgressKey::Bar},          {"pos", ProgressKey::Pos}, {"len", ProgressKey::Len},
    {"wide_bar", ProgressKey::WideBar},
};

struct ColourName {
  std::string_view name;
  int fg;
};
constexpr ColourName colour_names[] = {
    {"black", 30}, {"red", 31},     {"green", 32}, {"yellow", 33},
    {"blue", 34},  {"magenta", 35}, {"cyan", 36},  {"white", 37},
};

// No terminal is wider; the limit keeps a typo from allocating a huge bar.
constexpr unsigned max_bar_width = 10000;

Error template_error(std::string_view text, std::string_view why) {
  return Error("progress template \"" + std::string(text) + "\": " + std::string(why));
}

// The length of the escape sequence at `at` (which holds ESC), to its end.
std::size_t escape_length(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at + 1 >= n) return n - at;
  const char kind = text[at + 1];
  std::size_t j = at + 2;
  if (kind == '[') {
    while (j < n && !(text[j] >= '@' && text[j] <= '~')) ++j;
    return (j < n ? j + 1 : n) - at;
  }
  if (kind == ']') {
    while (j < n && text[j] != '\x07' && !(text[j] == '\x1b' && j + 1 < n && text[j + 1] == '\\')) ++j;
    if (j >= n) return n - at;
    return (text[j] == '\x07' ? j + 1 : j + 2) - at;
  }
  return 2;
}

std::size_t visible_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
      continue;
    }
    next_scalar(text, i);
    ++width;
  }
  return width;
}

void append_repeated(std::string& out, const std::string& piece, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out += piece;
}

TemplatePart literal_part(std::string text) {
  TemplatePart part;
  part.literal = std::move(text);
  return part;
}

// Falls back to 80 when standard error is no terminal, the query fails or it reports 0 columns.
unsigned stderr_columns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

// Literal bytes gather until a '{' and are flushed as one part before each key, so a lone '}'
// stays literal. "{bar:30.red} {msg}" yields bar (width 30, colour 31), literal " ", msg;
// "{bar:.red}" leaves width 0, which render_frame draws at default_bar_width.
Result<ProgressTemplate> parse_progress_template(std::string_view text) {
  ProgressTemplate layout;
  std::string literal;
  bool wide_bar_seen = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      literal.push_back(text[i++]);
      continue;
    }
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) return fail(template_error(text, "a key is not closed"));
    const std::string_view inner = text.substr(i + 1, close - i - 1);
    i = close + 1;

    const std::size_t colon = inner.find(':');
    const std::string_view name = inner.substr(0, colon);
    TemplatePart part;
    for (const auto& known : key_names) {
      if (known.name == name) part.key = known.key;
    }
    if (!part.key) return fail(template_error(text, "unknown key \"" + std::string(name) + "\""));
    if (colon != std::string_view::npos) {
      const std::string_view spec = inner.substr(colon + 1);
      const std::size_t dot = spec.find('.');
      const std::string_view width = spec.substr(0, dot);
      if (!width.empty()) {
        if (*part.key != ProgressKey::Bar) return fail(template_error(text, "only bar takes a width"));
        unsigned value = 0;
        for (const char c : width) {
          if (c < '0' || c > '9') return fail(template_error(text, "bad bar width"));
          value = value * 10 + static_cast<unsigned>(c - '0');
          // Checked after every digit, so the value never exceeds 10000 * 10 + 9 and cannot wrap
          // however long the digits run.
          if (value > max_bar_width) return fail(template_error(text, "bad bar width"));
        }
        if (value == 0) return fail(template_error(text, "bad bar width"));
        part.width = value;
      }
      if (dot != std::string_view::npos) {
        const std::string_view colour = spec.substr(dot + 1);
        for (const auto& known : colour_names) {
          if (known.name == colour) part.style.fg = known.fg;
        }
        if (part.style.fg < 0) return fail(template_error(text, "unknown colour \"" + std::string(colour) + "\""));
      }
    }
    // render_frame keeps a single slot for the wide_bar, which takes all leftover columns, so a
    // second one is refused here.
    if (*part.key == ProgressKey::WideBar) {
      if (wide_bar_seen) return fail(template_error(text, "more than one wide_bar"));
      wide_bar_seen = true;
    }
    // Cleared after the move so the next literal run starts empty whatever the move left behind.
    if (!literal.empty()) {
      layout.parts.push_back(literal_part(std::move(literal)));
      literal.clear();
    }
    layout.parts.push_back(std::move(part));
  }
  if (!literal.empty()) layout.parts.push_back(literal_part(std::move(literal)));
  return layout;
}

ProgressStyle default_progress_style() {
  ProgressStyle style;
  // The default template is known to parse.
  style.layout = parse_progress_template("{wide_bar} {pos}/{len}").value();
  return style;
}

std::vector<std::string> split_chars(std::string_view text) {
  std::vector<std::string> chars;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    next_scalar(text, i);
    chars.emplace_back(text.substr(start, i - start));
  }
  return chars;
}

// With width 20, pos 3 and len 10, filled is 3 * 20 / 10 = 6, then one boundary cell and 13 of the
// rest. At pos 0 or with no length all 20 cells are the third character; a length of 0, or pos at
// or past len, fills all 20.
std::string render_bar(const std::array<std::string, 3>& chars, unsigned width, std::uint64_t pos,
                       std::optional<std::uint64_t> len) {
  std::size_t filled = 0;
  std::size_t boundary = 0;
  if (len && (*len == 0 || pos >= *len)) {
    filled = width;
  } else if (len && pos > 0) {
    // long double keeps pos * width exact well past any count of steps a display will see.
    filled = static_cast<std::size_t>(static_cast<long double>(pos) * width / static_cast<long double>(*len));
    // pos < len here, so the quotient stays under width; the clamp keeps width - filled - boundary
    // from wrapping below zero.
    if (filled > width) filled = width;
    boundary = filled < width ? 1 : 0;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(width) * 3);
  append_repeated(out, chars[0], filled);
  append_repeated(out, chars[1], boundary);
  append_repeated(out, chars[2], width - filled - boundary);
  return out;
}

// Each unit is floored: 119 s gives "1m", 7199 s gives "1h"; a negative duration gives "0s".
std::string compact_duration(std::chrono::nanoseconds elapsed) {
  const long long seconds = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

// Escape sequences are copied wherever they sit and cost no column; the reset is added only when a
// visible character is dropped after some escape was seen. With columns 2, "\x1b[31mabc" becomes
// "\x1b[31mab" plus reset_sequence; text that fits comes back whole.
std::string fit_to_columns(std::string_view text, unsigned columns) {
  std::string out;
  out.reserve(text.size());
  std::size_t width = 0;
  bool styled = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      const std::size_t length = escape_length(text, i);
      out.append(text.substr(i, length));
      styled = true;
      i += length;
      continue;
    }
    if (width == columns) {
      if (styled) out += reset_sequence;
      return out;
    }
    const std::size_t start = i;
    next_scalar(text, i);
    out.append(text.substr(start, i - start));
    ++width;
  }
  return out;
}

// With 80 columns and the default template at pos 5 of 10, " ", "5", "/" and "10" use 5 columns,
// so the wide_bar is 75 cells: 37 filled, 1 boundary, 37 rest. When the other parts already fill
// the width the bar gets 0 cells, and fit_to_columns cuts whatever still overflows.
std::string render_frame(const ProgressStyle& style, const FrameState& state) {
  std::vector<std::string> pieces(style.layout.parts.size());
  std::size_t used = 0;
  std::optional<std::size_t> wide_at;
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    const TemplatePart& part = style.layout.parts[at];
    if (!part.key) {
      pieces[at] = part.literal;
      used += visible_width(part.literal);
      continue;
    }
    std::string text;
    switch (*part.key) {
      case ProgressKey::Spinner:
        if (!style.tick_chars.empty()) text = style.tick_chars[state.tick % style.tick_chars.size()];
        break;
      case ProgressKey::Msg:
        text = state.msg;
        break;
      case ProgressKey::Elapsed:
        text = compact_duration(state.elapsed);
        break;
      case ProgressKey::Bar:
        text = render_bar(style.bar_chars, part.width == 0 ? default_bar_width : part.width, state.pos, state.len);
        break;
      case ProgressKey::Pos:
        text = std::to_string(state.pos);
        break;
      case ProgressKey::Len:
        if (state.len) text = std::to_string(*state.len);
        break;
      case ProgressKey::WideBar:
        // Its width depends on everything else, so it is drawn last.
        wide_at = at;
        continue;
    }
    // Measured before painting so colour codes never count against the columns; a wide_bar skips
    // this through its continue.
    used += visible_width(text);
    pieces[at] = part.style.paint(text);
  }
  if (wide_at) {
    const unsigned room = used < state.columns ? static_cast<unsigned>(state.columns - used) : 0;
    pieces[*wide_at] =
        style.layout.parts[*wide_at].style.paint(render_bar(style.bar_chars, room, state.pos, state.len));
  }
  std::string line;
  for (const auto& piece : pieces) line += piece;
  return fit_to_columns(line, state.columns);
}

// A token bucket: one token returns per whole interval since refilled_, which advances by exactly
// those intervals so the remainder carries over. From 0 tokens, 120 ms later gives 2 tokens and
// moves refilled_ on 100 ms; reaching burst caps the count and sets refilled_ to now.
bool DrawRateLimiter::allow(Clock::time_point now) {
  if (now > refilled_) {
    const auto steps = static_cast<std::uint64_t>((now - refilled_) / interval);
    if (tokens_ + steps >= burst) {
      tokens_ = burst;
      refilled_ = now;
    } else if (steps > 0) {
      tokens_ += static_cast<unsigned>(steps);
      refilled_ += steps * interval;
    }
  }
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

bool stderr_draws() {
  if (isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) != "dumb";
}

// Initialisers run in declaration order, which puts now_ before start_ and start_ before limiter_,
// so each is set when the next reads it.
ProgressDisplay::ProgressDisplay(std::optional<std::uint64_t> len, DrawTarget target, Now now)
    : len_(len),
      draws_(target == DrawTarget::Stderr && stderr_draws()),
      now_(std::move(now)),
      start_(now_()),
      style_(default_progress_style()),
      limiter_(start_) {}

// The ticker captures this, so it is joined here before the mutex and condition variable it uses
// are destroyed.
ProgressDisplay::~ProgressDisplay() { finish_and_clear(); }

bool ProgressDisplay::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void ProgressDisplay::set_style(ProgressStyle style) {
  std::lock_guard lock(mutex_);
  style_ = std::move(style);
}

void ProgressDisplay::set_message(std::string message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  draw_locked();
}

void ProgressDisplay::inc(std::uint64_t delta) {
  pos_.fetch_add(delta, std::memory_order_relaxed);
  if (!draws_) return;
  std::lock_guard lock(mutex_);
  draw_locked();
}

void ProgressDisplay::tick() {
  std::lock_guard lock(mutex_);
  ++tick_;
  draw_locked();
}

// At most one ticker starts, and none for a hidden or finished display. The new thread blocks on
// mutex_ until this call returns and releases it only while waiting between frames.
void ProgressDisplay::enable_ticker(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  if (!draws_ || finished_ || ticker_.joinable()) return;
  // The thread holds no share of the display: the display's end stops and joins it.
  ticker_ = std::thread([this, interval] {
    std::unique_lock ticking(mutex_);
    while (!finished_) {
      ++tick_;
      draw_locked();
      ticker_wake_.wait_for(ticking, interval, [this] { return finished_; });
    }
  });
}

// A second call finds finished_ set and ticker_ already moved out, so it erases and joins nothing.
// The join comes after the lock is dropped because the ticker must take mutex_ to see finished_
// and leave its loop.
void ProgressDisplay::finish_and_clear() {
  std::thread ticker;
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      finished_ = true;
      if (draws_) erase_live_line(this);
    }
    ticker = std::move(ticker_);
  }
  ticker_wake_.notify_all();
  if (ticker.joinable()) ticker.join();
}

// Called with mutex_ held. Hidden or finished displays return before asking the limiter, so only
// shown frames spend a token; the width is read each frame so a resize takes effect.
void ProgressDisplay::draw_locked() {
  if (!draws_ || finished_) return;
  const Clock::time_point now = now_();
  if (!limiter_.allow(now)) return;
  FrameState state;
  state.pos = pos_.load(std::memory_order_relaxed);
  state.len = len_;
  state.msg = message_;
  state.elapsed = now > start_ ? now - start_ : Clock::duration::zero();
  state.tick = tick_;
  state.columns = stderr_columns();
  show_live_line(this, render_frame(style_, state));
}

}  // namespace quorvane::core
