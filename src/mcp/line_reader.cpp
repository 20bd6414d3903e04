#include "mcp/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::mcp {

core::Result<bool> LineReader::next(std::string& line) {
  // The previous line has been handled by now, so a long one gives its memory back before we wait.
  if (line.capacity() > kept_line_capacity) {
    std::string().swap(line);
  } else {
    line.clear();
  }
  while (true) {
    if (pos_ < len_) {
      const char* start = buffer_ + pos_;
      const auto* end = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      if (end != nullptr) {
        line.append(start, static_cast<std::size_t>(end - start) + 1);
        pos_ += static_cast<std::size_t>(end - start) + 1;
        return true;
      }
      line.append(start, len_ - pos_);
      pos_ = len_;
    }
    if (ended_) return !line.empty();
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EBADF) return core::fail(core::Error::from_errno(errno));
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
  }
}

}  // namespace quorvane::mcp
