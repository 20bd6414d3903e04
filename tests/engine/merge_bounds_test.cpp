// Bounds on what merging costs in memory: built into a program of their own in an ordinary build as
// well, and left out under the sanitizers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/merge.h"
#include "support/forked_child.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::engine {
namespace {

// How much the resident memory grows, in KiB, while `work` runs on answers made beforehand; run in
// a child of its own so that the peak is this work's alone.
template <class Work>
long peak_growth_kib(std::size_t records, Work work) {
  static long* growth =
      static_cast<long*>(mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  *growth = -1;
  const int status = testing::run_in_child([&] {
    std::vector<SourceDatasets> answers(40);
    for (std::size_t i = 0; i < records; ++i) {
      core::Dataset d;
      d.title = "Distinct dataset " + std::to_string(i);
      d.url = "https://portal.example.org/set/" + std::to_string(i);
      d.description = "A description long enough to live outside the record itself, number " + std::to_string(i);
      answers[i % 40].source = "source" + std::to_string(i % 40);
      answers[i % 40].datasets.push_back(std::move(d));
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto out = work(std::move(answers));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    *growth = after.ru_maxrss - before.ru_maxrss;
    return out.size() == records ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  return *growth;
}

// Merging distinct records costs little more memory than moving each record once into the list
// of results: the records are not copied into groups, nor the results into a ranked second list.
TEST(MergeResults, DistinctRecordsCostLittleMoreMemoryThanOneMoveIntoTheResults) {
  constexpr std::size_t records = 200'000;
  const long merging =
      peak_growth_kib(records, [](std::vector<SourceDatasets> answers) { return merge_results(std::move(answers)); });
  const long moving = peak_growth_kib(records, [](std::vector<SourceDatasets> answers) {
    std::vector<MergedResult> results;
    results.reserve(records);
    for (SourceDatasets& answer : answers) {
      for (core::Dataset& d : answer.datasets) results.push_back(MergedResult{std::move(d), {answer.source}, 0.0});
    }
    return results;
  });
  ASSERT_GT(moving, 0);
  EXPECT_LT(static_cast<double>(merging), 2.0 * static_cast<double>(moving))
      << "merging grew by " << merging << " KiB, one move of the records by " << moving << " KiB";
}

// What merging distinct records needs beyond that move is a few words per key and per group: no
// copy of a key's text, no node or list allocated per record.
TEST(MergeResults, DistinctRecordsNeedAFewWordsEachBeyondTheMove) {
  constexpr std::size_t records = 200'000;
  constexpr long bytes_per_record = 100;
  const auto move_once = [](std::vector<SourceDatasets> answers) {
    std::vector<MergedResult> results;
    results.reserve(records);
    for (SourceDatasets& answer : answers) {
      for (core::Dataset& d : answer.datasets) results.push_back(MergedResult{std::move(d), {answer.source}, 0.0});
    }
    return results;
  };
  const long merging =
      peak_growth_kib(records, [](std::vector<SourceDatasets> answers) { return merge_results(std::move(answers)); });
  const long moving = peak_growth_kib(records, move_once);
  ASSERT_GT(moving, 0);
  EXPECT_LT(merging - moving, static_cast<long>(records) * bytes_per_record / 1024)
      << "merging grew by " << merging << " KiB, one move of the records by " << moving << " KiB";
}

}  // namespace
}  // namespace quorvane::engine

#endif
