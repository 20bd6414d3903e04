#include "support/forked_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace quorvane::testing {

int start_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    // Skip the parent's atexit handlers and gtest's own teardown.
    ::_exit(status);
  }
  return pid;
}

int wait_for_child(int pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_in_child(const std::function<int()>& body) { return wait_for_child(start_child(body)); }

namespace {

// What the process has mapped now, in bytes.
std::size_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

}  // namespace

int run_in_child_within(std::size_t headroom, const std::function<int()>& body) {
  return run_in_child([&] {
    const std::size_t room = address_space_bytes() + headroom;
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    return body();
  });
}

}  // namespace quorvane::testing
