#include "core/machine_limits.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quorvane::core {

namespace {

// Kept for the thread that starts the workers: standard streams, the cache folder, the certificate
// bundle and the libraries' own.
constexpr std::size_t reserved_descriptors = 16;
// Under this soft limit the open descriptors are counted; above it every source fits whatever is open.
constexpr rlim_t counted_below = 4096;

thread_local bool refused_resource = false;

std::size_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return reserved_descriptors;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // The listing's own descriptor is gone again.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorShares share_descriptors(std::size_t workers, std::size_t connections, std::size_t limit, std::size_t open) {
  const std::size_t used = open + reserved_descriptors;
  const std::size_t room = limit > used ? limit - used : 0;
  const std::size_t half = room / 2;
  return DescriptorShares{std::max<std::size_t>(1, std::min(workers, half / descriptors_per_worker)),
                          std::max<std::size_t>(1, std::min(connections, room - half))};
}

DescriptorShares share_descriptors(std::size_t workers, std::size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= counted_below) {
    return DescriptorShares{std::max<std::size_t>(1, workers), std::max<std::size_t>(1, connections)};
  }
  return share_descriptors(workers, connections, static_cast<std::size_t>(limit.rlim_cur), open_descriptors());
}

std::string limit_note(MachineResource resource) {
  int which = RLIMIT_AS;
  const char* flag = "-v";
  rlim_t unit = 1024;  // the shell's kilobytes
  switch (resource) {
    case MachineResource::Memory:
      break;
    case MachineResource::Descriptors:
      which = RLIMIT_NOFILE;
      flag = "-n";
      unit = 1;
      break;
    case MachineResource::Threads:
      which = RLIMIT_NPROC;
      flag = "-u";
      unit = 1;
      break;
  }
  rlimit limit{};
  if (::getrlimit(which, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return fmt::format(" (ulimit {} {})", flag, limit.rlim_cur / unit);
}

std::string_view machine_hint(MachineResource resource) {
  switch (resource) {
    case MachineResource::Memory:
      return "close other programs or raise the limit on memory (ulimit -v), then run the command again";
    case MachineResource::Descriptors:
      return "close other programs or raise the limit on open files (ulimit -n), then run the command again";
    case MachineResource::Threads:
      return "end some programs or raise the limit on processes (ulimit -u), then run the command again";
  }
  return {};
}

FailureKind descriptors_refused(int error) {
  // Without buffers or memory for a socket, memory is what ran out.
  const MachineResource resource =
      error == ENOMEM || error == ENOBUFS ? MachineResource::Memory : MachineResource::Descriptors;
  return FailureKind::machine(
      resource, fmt::format("this machine would not open another connection: {}{}",
                            std::error_code(error, std::generic_category()).message(), limit_note(resource)));
}

FailureKind thread_refused(std::string_view purpose) {
  return FailureKind::machine(MachineResource::Threads, fmt::format("this machine would not start {}{}", purpose,
                                                                    limit_note(MachineResource::Threads)));
}

void note_refused_resource() { refused_resource = true; }

bool take_refused_resource() {
  const bool noted = refused_resource;
  refused_resource = false;
  return noted;
}

}  // namespace quorvane::core
