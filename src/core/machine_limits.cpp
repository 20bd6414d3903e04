#include "core/machine_limits.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/net_library.h"

namespace quorvane::core {

namespace {

// Kept for the thread that starts the workers: standard streams, the cache folder, the certificate
// bundle and the libraries' own; a quarter of a small limit, so that one worker still fits under the
// smallest.
constexpr std::size_t most_reserved_descriptors = 16;
std::size_t reserved_descriptors(std::size_t limit) { return std::min(most_reserved_descriptors, limit / 4); }
// Under this soft limit the open descriptors are counted; above it every source fits whatever is open.
constexpr rlim_t counted_below = 4096;
// Kept for the thread that runs the command: the report, the merge, a catalogue's records.
constexpr std::size_t reserved_bytes = std::size_t{24} << 20;
// What the network library and the libraries it pulls in map once loaded, code and data, as measured.
constexpr std::size_t net_library_bytes = std::size_t{16} << 20;

// In the order of MachineResource: the limit that bounds the resource, as the shell names and counts
// it (`ulimit -v` in kilobytes), and what to do when it ran out.
struct ResourceLimit {
  int which;
  const char* flag;
  rlim_t unit;
  std::string_view hint;
};
constexpr ResourceLimit resource_limits[] = {
    {RLIMIT_AS, "-v", 1024,
     "close other programs or raise the limit on memory (ulimit -v), then run the command again"},
    {RLIMIT_NOFILE, "-n", 1,
     "close other programs or raise the limit on open files (ulimit -n), then run the command again"},
    {RLIMIT_NPROC, "-u", 1,
     "end some programs or raise the limit on processes (ulimit -u), then run the command again"},
};

const ResourceLimit& resource_limit(MachineResource resource) {
  return resource_limits[static_cast<std::size_t>(resource)];
}

// Bytes of address space mapped now.
std::size_t mapped_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  if (read != 1) return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

thread_local std::chrono::steady_clock::time_point wait_deadline = std::chrono::steady_clock::time_point::max();

std::size_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  // Without the listing, as many as are kept back for the starting thread at most.
  if (dir == nullptr) return most_reserved_descriptors;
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

MachineRoom machine_room() {
  MachineRoom room;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < counted_below) {
    const std::size_t used = open_descriptors() + reserved_descriptors(static_cast<std::size_t>(limit.rlim_cur));
    room.descriptors = limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur) - used : 0;
  }
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t used = mapped_bytes() + reserved_bytes + (net_library_mapped() ? 0 : net_library_bytes);
    room.address_space = limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur) - used : 0;
  }
  return room;
}

WorkerShares share_machine(std::size_t workers, std::size_t connections, const MachineRoom& room) {
  WorkerShares shares;
  shares.workers = std::max<std::size_t>(1, workers);
  const std::size_t by_descriptors = room.descriptors / descriptors_per_worker;
  const std::size_t by_memory = room.address_space / bytes_per_worker;
  if (by_descriptors < shares.workers && by_descriptors <= by_memory) {
    shares.workers = std::max<std::size_t>(1, by_descriptors);
    shares.bound = MachineResource::Descriptors;
  } else if (by_memory < shares.workers) {
    shares.workers = std::max<std::size_t>(1, by_memory);
    shares.bound = MachineResource::Memory;
  }
  const std::size_t held = shares.workers * descriptors_per_worker;
  shares.connections = std::min(connections, room.descriptors > held ? room.descriptors - held : 0);
  return shares;
}

WorkerShares share_machine(std::size_t workers, std::size_t connections) {
  return share_machine(workers, connections, machine_room());
}

std::string limit_note(MachineResource resource) {
  const ResourceLimit& bound = resource_limit(resource);
  rlimit limit{};
  if (::getrlimit(bound.which, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return fmt::format(" (ulimit {} {})", bound.flag, limit.rlim_cur / bound.unit);
}

std::string_view machine_hint(MachineResource resource) { return resource_limit(resource).hint; }

std::optional<MachineResource> refused_resource(int error) {
  if (error == EMFILE || error == ENFILE) return MachineResource::Descriptors;
  // Without buffers or memory for a socket, memory is what ran out.
  if (error == ENOMEM || error == ENOBUFS) return MachineResource::Memory;
  return std::nullopt;
}

FailureKind descriptors_refused(int error) {
  const MachineResource resource = refused_resource(error).value_or(MachineResource::Descriptors);
  return FailureKind::machine(
      resource, fmt::format("this machine would not open another connection: {}{}",
                            std::error_code(error, std::generic_category()).message(), limit_note(resource)));
}

FailureKind thread_refused(std::string_view purpose) {
  return FailureKind::machine(MachineResource::Threads, fmt::format("this machine would not start {}{}", purpose,
                                                                    limit_note(MachineResource::Threads)));
}

std::chrono::steady_clock::time_point resource_wait_deadline() { return wait_deadline; }

void set_resource_wait_deadline(std::chrono::steady_clock::time_point until) { wait_deadline = until; }

}  // namespace quorvane::core
