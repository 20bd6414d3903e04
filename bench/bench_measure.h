// What the catalogue benchmarks measure around one piece of work: its wall time, the minor page
// faults it caused and how far its resident memory rose above where it started. On small virtual
// machines the first touch of a page costs tens of microseconds, so faults and memory are printed
// beside every time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Cost {
  double ms = 0;
  long minor_faults = 0;
  double rss_mib = 0;  // peak resident memory above the start, MiB
};

inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

inline long minor_faults_now() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs the work in a child process of its own: memory the allocator kept from an earlier run cannot
// make a later one look cheap, and the kernel's count of the child's peak resident memory is exact
// (the process's own high-water mark misses memory given back before it is read).
// `prepare` runs in the child before the clock starts. On these virtual machines a child's first
// touch of each page it shares with its parent costs as much as a fresh page (the hypervisor maps
// it again), though no fault is counted: memory the measured work should find already in use is
// read here first.
template <class Prepare, class Work>
Cost measure_in_child(Prepare&& prepare, Work&& work) {
  struct Report {
    double ms;
    long minor_faults;
    long rss_start_kib;
  };
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    prepare();
    Report report{};
    report.rss_start_kib = status_kib("VmRSS");
    const long faults_start = minor_faults_now();
    const auto start = std::chrono::steady_clock::now();
    work();
    report.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    report.minor_faults = minor_faults_now() - faults_start;
    (void)!::write(fds[1], &report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  Report report{};
  const bool read_whole = ::read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!read_whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measured run failed\n");
    std::exit(1);
  }
  return Cost{report.ms, report.minor_faults, static_cast<double>(usage.ru_maxrss - report.rss_start_kib) / 1024.0};
}

template <class Work>
Cost measure_in_child(Work&& work) {
  return measure_in_child([] {}, std::forward<Work>(work));
}

// The median of each figure over the runs, taken apart.
inline Cost median(std::vector<Cost> costs) {
  const auto mid = [&](auto field) {
    std::vector<double> values;
    for (const auto& c : costs) values.push_back(static_cast<double>(c.*field));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return Cost{mid(&Cost::ms), static_cast<long>(mid(&Cost::minor_faults)), mid(&Cost::rss_mib)};
}

inline void print_header(const char* what) {
  std::printf("%-34s %10s %10s %9s %9s\n", what, "ms", "minflt", "RSS MiB", "x ref");
}

inline void print_row(const std::string& name, const Cost& cost, const Cost& reference) {
  std::printf("%-34s %10.2f %10ld %9.1f %9.2f\n", name.c_str(), cost.ms, cost.minor_faults, cost.rss_mib,
              reference.ms > 0 ? cost.ms / reference.ms : 0.0);
}

}  // namespace bench
