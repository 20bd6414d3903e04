#include "core/machine_limits.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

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

void note_refused_resource() { refused_resource = true; }

bool take_refused_resource() {
  const bool noted = refused_resource;
  refused_resource = false;
  return noted;
}

}  // namespace quorvane::core
