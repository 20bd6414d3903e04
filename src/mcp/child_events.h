#pragma once

// The reader of a tool call's child's standard error: every line is passed on to our own standard
// error, and what a failed call is answered with is kept: the last error event and the last few
// plain lines.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/result.h"

namespace quorvane::mcp {

inline constexpr std::size_t stderr_tail_limit = 5;

struct ChildReport {
  std::optional<core::Failure> failure;
  std::deque<std::string> last_lines;  // oldest first
};

// Takes one line of the child's standard error, already decoded and trimmed at its end: what it
// means for the report. Echoing is the caller's.
void take_child_line(ChildReport& report, const std::string& text);

// Reads the pipe to its end and closes it.
core::Result<ChildReport> read_child_events(int fd);

}  // namespace quorvane::mcp
