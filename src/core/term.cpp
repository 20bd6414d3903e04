/*
 * Decides whether the output streams get colour, builds and removes ANSI escape sequences, and
 * writes bytes to standard output and standard error. Each stream has one process-wide mutex.
 * StyledWriter::write and the live-line functions take the standard error mutex, so the progress
 * frame kept at the bottom of standard error is erased before other text and drawn again after
 * text that ends a line. write_fd retries interrupted and short writes and returns the OS error
 * code, which write_all and StyledWriter::write turn into a failed Status.
 */
#include "core/term.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/error.h"

namespace quorvane::core {

namespace {

int fd_of(Stream stream) { return stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO; }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool is_terminal(Stream stream) { return isatty(fd_of(stream)) == 1; }

ColorEnv read_color_env() {
  return ColorEnv{env("NO_COLOR"), env("CLICOLOR_FORCE"), env("CLICOLOR"), env("TERM"), env("CI")};
}

// The checks run in priority order. A non-empty NO_COLOR beats everything, and a non-empty
// CLICOLOR_FORCE gives colour even off a terminal. Past the terminal check, TERM=dumb with CI set
// still gives colour.
bool decide_color(const ColorEnv& e, bool is_tty) {
  if (e.no_color && !e.no_color->empty()) return false;
  if (e.clicolor_force && !e.clicolor_force->empty()) return true;
  if (e.clicolor && *e.clicolor == "0") return false;
  if (!is_tty) return false;
  if ((e.term && *e.term != "dumb") || e.clicolor) return true;
  if (e.ci) return true;
  return false;
}

bool color_decision(Stream stream) { return decide_color(read_color_env(), is_terminal(stream)); }

bool stdout_color(ColorChoice choice) {
  switch (choice) {
    case ColorChoice::Always:
      return true;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      break;
  }
  return color_decision(Stream::Stdout);
}

std::string Style::prefix() const {
  std::string out;
  if (bold) out += "\x1b[1m";
  if (dimmed) out += "\x1b[2m";
  if (underline) out += "\x1b[4m";
  // The colour is its own sequence after the effects: bold with fg 34 gives "\x1b[1m\x1b[34m".
  if (fg >= 0) out += "\x1b[" + std::to_string(fg) + "m";
  return out;
}

std::string Style::paint(std::string_view text) const {
  std::string p = prefix();
  // An empty style adds no reset sequence either.
  if (p.empty()) return std::string(text);
  p.append(text);
  p += reset_sequence;
  return p;
}

std::string strip_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c != '\x1b') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    if (kind == '[') {
      // CSI: parameter and intermediate bytes up to one final byte in @..~
      std::size_t j = i + 2;
      while (j < n && !(text[j] >= '@' && text[j] <= '~')) ++j;
      // An unterminated CSI drops the rest of the text. For "\x1b[31mA", j stops at 'm' and the
      // scan resumes at 'A'.
      i = j < n ? j + 1 : n;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
      // OSC and other strings end at BEL or at ESC backslash
      std::size_t j = i + 2;
      while (j < n && text[j] != '\x07' && !(text[j] == '\x1b' && j + 1 < n && text[j + 1] == '\\')) ++j;
      if (j >= n) {
        i = n;
      } else {
        // A BEL terminator is one byte, ESC backslash is two.
        i = text[j] == '\x07' ? j + 1 : j + 2;
      }
    } else {
      // Any other escape, such as ESC c, is dropped together with its second byte.
      i += 2;
    }
  }
  return out;
}

std::mutex& stdout_lock() {
  static std::mutex m;
  return m;
}

std::mutex& stderr_lock() {
  static std::mutex m;
  return m;
}

namespace {
// 0 when every byte went out, else the OS error.
int write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that reports zero bytes without an error would make this loop spin, so it is
    // reported as EIO.
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}
}  // namespace

Status write_all(int fd, std::string_view bytes) {
  if (int code = write_fd(fd, bytes); code != 0) return fail(Error::from_errno(code));
  return {};
}

namespace {

constexpr std::string_view erase_line = "\r\x1b[2K";

// Guarded by stderr_lock(). Never destroyed: a detached worker may still write at exit.
struct LiveLine {
  const void* owner = nullptr;
  std::string frame;
  // False after a write that left the cursor inside a line: the frame then goes below that line.
  bool at_line_start = true;
};
LiveLine& live_line() {
  static auto* line = new LiveLine;
  return *line;
}

}  // namespace

void show_live_line(const void* owner, std::string_view frame) {
  std::lock_guard guard(stderr_lock());
  LiveLine& live = live_line();
  // The same owner showing the same frame writes nothing.
  if (live.owner == owner && live.frame == frame && live.at_line_start) return;
  std::string out;
  out.reserve(frame.size() + erase_line.size() + 1);
  // After partial text left the cursor inside a line, a newline keeps that text; otherwise the
  // carriage return and erase replace the old frame in place.
  out.append(live.at_line_start ? erase_line : std::string_view("\n")).append(frame);
  live.owner = owner;
  live.frame.assign(frame);
  live.at_line_start = true;
  (void)write_fd(STDERR_FILENO, out);
}

void erase_live_line(const void* owner) {
  std::lock_guard guard(stderr_lock());
  LiveLine& live = live_line();
  if (live.owner == nullptr || live.owner != owner) return;
  // When the cursor sits inside other text, nothing is erased, but the state is still reset.
  if (live.at_line_start) (void)write_fd(STDERR_FILENO, erase_line);
  live.owner = nullptr;
  live.frame.clear();
  live.at_line_start = true;
}

Status StyledWriter::write(std::string_view text) const {
  const int fd = fd_of(stream_);
  std::lock_guard guard(stream_ == Stream::Stdout ? stdout_lock() : stderr_lock());
  // Empty text skips the live line, which also keeps text.back() below in range.
  LiveLine* live = stream_ == Stream::Stderr && !text.empty() && live_line().owner != nullptr ? &live_line() : nullptr;
  if (live != nullptr && live->at_line_start) (void)write_fd(fd, erase_line);
  const int code = color_ ? write_fd(fd, text) : write_fd(fd, strip_escapes(text));
  if (live != nullptr) {
    // After "done\n" the frame is redrawn; after "50%" it is not, and the next show_live_line
    // starts on a new line.
    live->at_line_start = text.back() == '\n';
    if (live->at_line_start) (void)write_fd(fd, live->frame);
  }
  if (code == 0) return {};
  Error error = Error::from_errno(code);
  if (stream_ == Stream::Stdout && code == EPIPE) error.mark_stdout_closed();
  return fail(std::move(error));
}

std::optional<TermSize> terminal_size() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    struct winsize ws {};
    // The first descriptor that reports a non-zero width wins.
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      return TermSize{ws.ws_col, ws.ws_row};
    }
  }
  return std::nullopt;
}

}  // namespace quorvane::core
