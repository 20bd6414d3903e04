// Times merging and ranking on generated answers: records spread over 40 sources, a share of them
// carrying one common DOI (so that they all fold into one group), the rest distinct. For each size
// and share it prints the median of several runs of
//   - merging (merge_results) and ranking by coverage (weight_by_coverage) apart, in ms and in ns
//     per record, which stays flat when the work is linear,
//   - the minor page faults of each (first touches of fresh memory, which cost more than the work
//     itself on small machines) and the case's peak resident memory,
//   - a reference run on the same records: moving each record once into a fresh result list, the
//     least any merge does, and merging's time as a multiple of it.
// Each run is a child process of its own, so that its memory is first touches as in a search.
// Usage: quorvane_merge_bench [runs]
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "engine/merge.h"
#include "engine/rank.h"

namespace {

using quorvane::engine::MergedResult;
using quorvane::engine::SourceDatasets;

std::vector<SourceDatasets> generate(std::size_t records, double shared) {
  constexpr std::size_t sources = 40;
  const auto common = static_cast<std::size_t>(static_cast<double>(records) * shared);
  std::vector<SourceDatasets> answers(sources);
  for (std::size_t s = 0; s < sources; ++s) {
    answers[s].source = "source" + std::to_string(s);
    answers[s].datasets.reserve(records / sources + 1);
  }
  // Answers are read one source at a time, so each source's records and their texts lie together
  // in memory as they do in a search.
  for (std::size_t s = 0; s < sources; ++s) {
    for (std::size_t i = s; i < records; i += sources) {
      quorvane::core::Dataset d;
      d.title = "Generated dataset number " + std::to_string(i);
      d.url = "https://portal" + std::to_string(i % sources) + ".example.org/set/" + std::to_string(i);
      d.publisher = "Publisher " + std::to_string(i % 13);
      // Half of them describe themselves, and a third of those do not mention the query.
      if (i % 2 == 0) d.description = i % 3 == 0 ? "Rainfall totals by month" : "Ocean heat content by depth";
      // The common records come last, so that they also join groups made long before.
      d.doi = i >= records - common ? std::string("10.5555/common") : "10.5555/set." + std::to_string(i);
      d.aliases = {"https://mirror.example.org/set/" + std::to_string(i)};
      answers[s].datasets.push_back(std::move(d));
    }
  }
  return answers;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One run's figures, written by the child that ran it.
struct Figures {
  double merge_ms = 0, merge_faults = 0, rank_ms = 0, rank_faults = 0, base_ms = 0, base_faults = 0;
  double peak_mb = 0;
  std::size_t results = 0;
};

template <class Work>
auto timed(double& ms, double& faults, Work&& work) {
  const long faults_before = minor_faults();
  const auto start = std::chrono::steady_clock::now();
  auto out = work();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  ms = elapsed.count();
  faults = static_cast<double>(minor_faults() - faults_before);
  return out;
}

// What merging cannot do without: every record moved once into a list of results.
std::vector<MergedResult> reference(std::vector<SourceDatasets> answers) {
  std::size_t records = 0;
  for (const SourceDatasets& answer : answers) records += answer.datasets.size();
  std::vector<MergedResult> results;
  results.reserve(records);
  for (SourceDatasets& answer : answers) {
    for (quorvane::core::Dataset& d : answer.datasets)
      results.push_back(MergedResult{std::move(d), {answer.source}, 0.0});
  }
  return results;
}

// Runs `body` in a fresh child, so that its memory is all first touches as in a real search, and
// its peak is its own.
template <class Body>
bool in_child(Figures& shared, Body&& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    body(shared);
    shared.peak_mb = std::max(shared.peak_mb, static_cast<double>(peak_rss_kib()) / 1024.0);
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_case(std::size_t records, double shared, int runs) {
  auto* figures =
      static_cast<Figures*>(mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (figures == MAP_FAILED) return false;
  std::vector<double> merge_ms, merge_faults, rank_ms, rank_faults, base_ms, base_faults;
  double peak = 0;
  std::size_t results = 0;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    *figures = Figures{};
    ok = in_child(*figures, [&](Figures& out) {
      auto answers = generate(records, shared);
      auto list =
          timed(out.merge_ms, out.merge_faults, [&] { return quorvane::engine::merge_results(std::move(answers)); });
      out.results = list.size();
      timed(out.rank_ms, out.rank_faults,
            [&] { return quorvane::engine::weight_by_coverage(std::move(list), "ocean heat"); });
    });
    ok = ok && in_child(*figures, [&](Figures& out) {
           auto answers = generate(records, shared);
           timed(out.base_ms, out.base_faults, [&] { return reference(std::move(answers)); });
         });
    merge_ms.push_back(figures->merge_ms);
    merge_faults.push_back(figures->merge_faults);
    rank_ms.push_back(figures->rank_ms);
    rank_faults.push_back(figures->rank_faults);
    base_ms.push_back(figures->base_ms);
    base_faults.push_back(figures->base_faults);
    peak = std::max(peak, figures->peak_mb);
    results = figures->results;
  }
  munmap(figures, sizeof(Figures));
  if (!ok) return false;
  const double per = 1e6 / static_cast<double>(records);
  const double merge = median(merge_ms);
  const double rank = median(rank_ms);
  const double base = median(base_ms);
  std::printf("%9zu %6.0f%% %8zu | %9.1f %7.0f %8.0f | %8.1f %7.0f %8.0f | %8.1f %8.0f %6.1fx | %7.0f\n", records,
              shared * 100, results, merge, merge * per, median(merge_faults), rank, rank * per, median(rank_faults),
              base, median(base_faults), merge / base, peak);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf(
      "median of %d runs per case, each in a fresh process; ns/rec = median / records;\n"
      "faults = minor page faults of the phase; reference = each record moved once into a result list;\n"
      "vs ref = merge ms / ref ms; peak = the largest peak RSS of the case's runs (MB), input included\n",
      runs);
  std::printf("%9s %7s %8s | %9s %7s %8s | %8s %7s %8s | %8s %8s %7s | %7s\n", "records", "shared", "results",
              "merge ms", "ns/rec", "faults", "rank ms", "ns/rec", "faults", "ref ms", "faults", "vs ref", "peak");
  for (const std::size_t records : {10'000UL, 35'000UL, 100'000UL, 1'000'000UL}) {
    for (const double shared : {0.0, 0.1, 1.0}) {
      // The largest size is run fewer times: its runs take seconds each.
      if (!run_case(records, shared, records >= 1'000'000UL ? std::min(runs, 3) : runs)) {
        std::fprintf(stderr, "the case of %zu records failed\n", records);
        return 1;
      }
    }
  }
  return 0;
}
