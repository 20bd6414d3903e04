#pragma once

// `bench`: every chosen source asked once per query, bypassing stored answers; per source, how often
// it answered, how fast, how many results, and how much of what it found no other source found.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/settings.h"
#include "engine/fanout.h"
#include "engine/search_args.h"

namespace quorvane::commands {

// What one source did over the whole run.
struct BenchStats {
  std::uint64_t median_ms = 0;
  std::uint64_t worst_ms = 0;
  std::string_view id;
  std::uint64_t answered = 0;
  std::uint64_t attempts = 0;
  std::uint64_t results = 0;
  std::uint64_t unique = 0;
  std::uint64_t contributed = 0;
  std::map<std::string, std::uint64_t> shared_with;
  std::vector<std::string> errors;
  std::vector<std::chrono::nanoseconds> durations;
};

// The queries asked when none is given, chosen to touch every category.
const std::vector<std::string>& builtin_bench_queries();

// One query's outcomes (in slot order) folded into the stats of their sources; their records are
// consumed by the merge.
void add_bench_outcomes(std::map<std::string_view, BenchStats>& stats, std::vector<engine::SourceOutcome> outcomes);

// One row: the durations sorted, the median (the upper middle for an even count) and the worst.
BenchStats bench_timing_stats(BenchStats stats);

// The source that shared the most hits with this one; on equal counts the id that sorts last.
std::optional<std::pair<std::string, std::uint64_t>> top_overlap(const BenchStats& row);

// The rows as printed: answered descending, then median ascending, then id.
void sort_bench_rows(std::vector<BenchStats>& rows);

std::string bench_table_text(const std::vector<BenchStats>& rows, const std::vector<std::string>& queries);
std::string bench_plain_text(const std::vector<BenchStats>& rows);

core::Status run_bench(const std::vector<std::string>& queries, const engine::Selection& selection,
                       const core::OutputSettings& output);

// The same with the work of each source's thread given.
core::Status run_bench(const std::vector<std::string>& queries, const engine::Selection& selection,
                       const core::OutputSettings& output, engine::SourceWorker worker);

}  // namespace quorvane::commands
