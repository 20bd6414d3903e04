#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/settings.h"

namespace quorvane::core {

enum class Stream { Stdout, Stderr };

bool is_terminal(Stream stream);

// The colour decision for one output stream, from the environment and whether it is a terminal.
bool color_decision(Stream stream);

// The same rule with its inputs spelled out, so it can be checked without a terminal.
struct ColorEnv {
  std::optional<std::string> no_color, clicolor_force, clicolor, term, ci;
};
ColorEnv read_color_env();
bool decide_color(const ColorEnv& env, bool is_tty);

// Resolves a colour choice for standard output: always, never, or the stream's own decision.
bool stdout_color(ColorChoice choice);

// SGR styles: effects first, then the foreground colour.
struct Style {
  bool bold = false;
  bool dimmed = false;
  bool underline = false;
  int fg = -1;  // SGR foreground code (30-37, 90-97), or -1 for none

  std::string prefix() const;
  // The text between the style's sequence and the reset sequence; unchanged for an empty style.
  std::string paint(std::string_view text) const;
};

inline constexpr Style bold_blue{.bold = true, .fg = 34};
inline constexpr Style bold_green{.bold = true, .fg = 32};
inline constexpr Style yellow{.fg = 33};
inline constexpr Style bright_black{.fg = 90};
inline constexpr Style bold_red{.bold = true, .fg = 31};
inline constexpr Style bold{.bold = true};
inline constexpr const char* reset_sequence = "\x1b[0m";

// Removes ANSI escape sequences (CSI, OSC and two-byte escapes) from text.
std::string strip_escapes(std::string_view text);

// Writes text to a stream, removing escape sequences when the stream gets no colour. The whole
// text is written while the stream's process-wide lock is held, so lines from threads never mix.
class StyledWriter {
 public:
  StyledWriter(Stream stream, bool color) : stream_(stream), color_(color) {}
  bool color() const { return color_; }
  Stream stream() const { return stream_; }
  // Writes everything or returns the OS error (EPIPE included).
  Status write(std::string_view text) const;

 private:
  Stream stream_;
  bool color_;
};

// Unlocked write of all bytes to a file descriptor; retries short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

// The process-wide locks of standard output and standard error.
std::mutex& stdout_lock();
std::mutex& stderr_lock();

// The one line a progress display keeps at the bottom of standard error. Every write to standard
// error through StyledWriter erases it first and draws it again after text that ends a line, all
// under the stream's lock, so an event line and the display never share a line. A display only
// replaces or erases the line it owns; another owner's line is taken over by showing a new one.
// Both take the stream's lock; a failed write is dropped, as for any diagnostic.
void show_live_line(const void* owner, std::string_view frame);
void erase_live_line(const void* owner);

// Width and height in columns and rows: standard output, else standard error, else standard input.
struct TermSize {
  unsigned cols = 0;
  unsigned rows = 0;
};
std::optional<TermSize> terminal_size();

}  // namespace quorvane::core
