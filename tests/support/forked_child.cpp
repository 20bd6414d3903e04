#include "support/forked_child.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/answer_memory.h"
#include "core/memory_reserve.h"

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

void quiet_child_errors() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) (void)::dup2(null, STDERR_FILENO);
}

namespace {

// A mapping of the drain's: the next one and its own size, in its first bytes.
struct Mapped {
  void* next;
  std::size_t bytes;
};

}  // namespace

void AllocatorDrain::take_all() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t bytes = std::size_t{64} << 20; bytes >= page; bytes /= 2) {
    for (;;) {
      void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (at == MAP_FAILED) break;
      *static_cast<Mapped*>(at) = Mapped{mapped_, bytes};
      mapped_ = at;
    }
  }
  // Halving sizes take the large free blocks, then every small size on its own, since the
  // allocator keeps freed small blocks in lists by exact size.
  constexpr std::size_t small = 2048;
  const auto drain = [this](std::size_t bytes) {
    while (void* block = std::malloc(bytes)) {
      *static_cast<void**>(block) = held_;
      held_ = block;
    }
  };
  for (std::size_t bytes = std::size_t{64} << 20; bytes > small; bytes /= 2) drain(bytes);
  for (std::size_t bytes = small; bytes >= 16; bytes -= 16) drain(bytes);
}

void AllocatorDrain::give_back() {
  while (held_ != nullptr) {
    void* next = *static_cast<void**>(held_);
    std::free(held_);
    held_ = next;
  }
  while (mapped_ != nullptr) {
    const Mapped mapped = *static_cast<Mapped*>(mapped_);
    (void)::munmap(mapped_, mapped.bytes);
    mapped_ = mapped.next;
  }
}

int run_in_child_within(std::size_t headroom, const std::function<int()>& body) {
  return run_in_child([&] {
    const std::size_t room = address_space_bytes() + headroom;
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    return body();
  });
}

void start_as_the_program(bool reserve) {
  core::map_large_buffers_apart();
  if (reserve) {
    core::hold_memory_reserve();
  } else {
    quiet_child_errors();
  }
}

}  // namespace quorvane::testing
