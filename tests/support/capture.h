#pragma once

#include <string>

namespace quorvane::testing {

// Redirects a file descriptor (1 or 2) into a temporary file or a pseudo-terminal for the lifetime
// of the object, so tests can read what the program wrote there.
class CaptureFd {
 public:
  enum class Target { File, Terminal };
  explicit CaptureFd(int fd, Target target = Target::File);
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  // Everything written so far.
  std::string text();

 private:
  int fd_;
  int saved_ = -1;
  int reader_ = -1;
  Target target_;
  std::string collected_;
};

// Sets an environment variable (or unsets it with nullptr) and restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace quorvane::testing
