#pragma once

// The server's standard input a line at a time, through one read buffer, into one reused line.

#include <cstddef>
#include <string>

#include "core/result.h"

namespace quorvane::mcp {

// A line's memory is kept for the next one only up to this size: messages are mostly small, and
// one huge line must not leave the server holding its size for the rest of the session.
inline constexpr std::size_t kept_line_capacity = std::size_t{1} << 20;

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // True with a line (its "\n" included when it had one); false at the end of the input. A read
  // interrupted by a signal is retried, and a descriptor that is not open reads as the end.
  core::Result<bool> next(std::string& line);

 private:
  int fd_;
  char buffer_[65536];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
};

}  // namespace quorvane::mcp
