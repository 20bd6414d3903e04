// Times merging on generated answers: records spread over 40 sources, a share of them carrying one
// common DOI (so that they all fold into one group), the rest distinct. Prints the median of several
// runs for each size and share, and the time per record, which stays flat when merging is linear.
// Usage: quorvane_merge_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "engine/merge.h"

namespace {

using quorvane::engine::SourceDatasets;

std::vector<SourceDatasets> generate(std::size_t records, double shared) {
  constexpr std::size_t sources = 40;
  const auto common = static_cast<std::size_t>(static_cast<double>(records) * shared);
  std::vector<SourceDatasets> answers(sources);
  for (std::size_t s = 0; s < sources; ++s) answers[s].source = "source" + std::to_string(s);
  for (std::size_t i = 0; i < records; ++i) {
    quorvane::core::Dataset d;
    d.title = "Generated dataset number " + std::to_string(i);
    d.url = "https://portal" + std::to_string(i % sources) + ".example.org/set/" + std::to_string(i);
    d.publisher = "Publisher " + std::to_string(i % 13);
    // The common records come last, so that they also join groups made long before.
    d.doi = i >= records - common ? std::string("10.5555/common") : "10.5555/set." + std::to_string(i);
    d.aliases = {"https://mirror.example.org/set/" + std::to_string(i)};
    answers[i % sources].datasets.push_back(std::move(d));
  }
  return answers;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("median of %d runs; per record = median / records\n", runs);
  std::printf("%10s %8s %12s %14s %8s\n", "records", "shared", "median ms", "ns per record", "results");
  for (const std::size_t records : {3500UL, 7600UL, 35000UL, 100000UL}) {
    for (const double shared : {0.0, 0.1, 1.0}) {
      std::vector<double> times;
      std::size_t results = 0;
      for (int run = 0; run < runs; ++run) {
        auto answers = generate(records, shared);
        const auto start = std::chrono::steady_clock::now();
        results = quorvane::engine::merge_results(std::move(answers)).size();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count());
      }
      const double ms = median(times);
      std::printf("%10zu %7.0f%% %12.2f %14.1f %8zu\n", records, shared * 100, ms,
                  ms * 1e6 / static_cast<double>(records), results);
    }
  }
  return 0;
}
