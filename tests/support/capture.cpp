/*
 * Redirects a file descriptor into an unlinked temporary file or a pseudo-terminal so tests can
 * read back what was written, and restores it on destruction. ScopedEnv likewise sets or clears an
 * environment variable and puts the old state back.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::testing {

CaptureFd::CaptureFd(int fd, Target target) : fd_(fd), target_(target) {
  // Flushes every stdio buffer first, so output written before the capture still goes to the old
  // target.
  std::fflush(nullptr);
  saved_ = dup(fd_);
  int writer = -1;
  if (target_ == Target::File) {
    char path[] = "/tmp/quorvane-capture-XXXXXX";
    writer = mkstemp(path);
    // Unlinking at once leaves the file alive only while descriptors to it stay open.
    unlink(path);
    // Reopening through /proc gives the reader its own offset, separate from the writer's.
    reader_ = open(("/proc/self/fd/" + std::to_string(writer)).c_str(), O_RDONLY);
  } else {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (openpty(&reader_, &writer, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    // Raw mode: no "\n" to "\r\n" translation on the way out.
    struct termios raw {};
    tcgetattr(writer, &raw);
    cfmakeraw(&raw);
    tcsetattr(writer, TCSANOW, &raw);
    fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) | O_NONBLOCK);
  }
  dup2(writer, fd_);
  close(writer);
}

std::string CaptureFd::text() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(reader_, buffer, sizeof buffer);
    // Stops at end of file or, on the non-blocking terminal, at the error read returns when
    // nothing is pending. collected_ keeps earlier text, so each call returns everything read so
    // far.
    if (n <= 0) break;
    collected_.append(buffer, static_cast<std::size_t>(n));
  }
  return collected_;
}

CaptureFd::~CaptureFd() {
  dup2(saved_, fd_);
  close(saved_);
  close(reader_);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    old_ = old;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace quorvane::testing
