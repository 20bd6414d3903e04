#include "support/forked_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace quorvane::testing
