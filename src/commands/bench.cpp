/*
 * Runs the bench command: every selected source on each query, tallying per source how often it
 * answered, how long it took, how many results it gave and how its results overlapped others after
 * merging. `run_bench` drives one fan-out per query and feeds the outcomes to
 * `add_bench_outcomes`, which accumulates BenchStats in a map keyed by source id.
 * `bench_timing_stats` then derives median and worst times, and `sort_bench_rows` orders the rows.
 * One of three renderers writes JSON, tab-separated text or a colored table to standard output.
 * Counters saturate at the uint64 maximum instead of wrapping.
 */
#include "commands/bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/cache_budget.h"
#include "core/events.h"
#include "core/fanout_progress.h"
#include "core/net_library.h"
#include "core/output.h"
#include "core/run_context.h"
#include "core/term.h"
#include "engine/merge.h"
#include "engine/search_driver.h"
#include "engine/select.h"
#include "engine/status.h"

namespace quorvane::commands {

using namespace engine;

namespace {

// Returns the uint64 maximum instead of wrapping when a + b would overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Errors are kept once each, in first-seen order, so a failure repeated on every query is listed
// once.
void add_error(BenchStats& stats, std::string text) {
  if (std::find(stats.errors.begin(), stats.errors.end(), text) == stats.errors.end()) {
    stats.errors.push_back(std::move(text));
  }
}

// Splitting off whole seconds first gives truncated milliseconds: 1.5009 s becomes 1000 + 500 =
// 1500. Zero or negative durations give 0.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = elapsed - seconds;
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(rest.count() / 1'000'000);
}

// Returns the maximum when a × b would overflow, which is checked by dividing; a zero factor gives
// 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The "schema" field tags the document format; each source's "shared_with" maps another source id
// to a count.
nlohmann::json bench_document(const std::vector<BenchStats>& rows, const std::vector<std::string>& queries) {
  nlohmann::json sources_array = nlohmann::json::array();
  for (const BenchStats& row : rows) {
    nlohmann::json shared = nlohmann::json::object();
    for (const auto& [id, count] : row.shared_with) shared[id] = count;
    sources_array.push_back({{"answered", row.answered},
                             {"attempts", row.attempts},
                             {"contributed", row.contributed},
                             {"errors", row.errors},
                             {"id", row.id},
                             {"median_ms", row.median_ms},
                             {"results", row.results},
                             {"shared_with", std::move(shared)},
                             {"unique", row.unique},
                             {"worst_ms", row.worst_ms}});
  }
  return {{"queries", queries}, {"schema", "quorvane-bench/1"}, {"sources", std::move(sources_array)}};
}

}  // namespace

const std::vector<std::string>& builtin_bench_queries() {
  static const std::vector<std::string> queries{"climate temperature",    "image classification", "unemployment rate",
                                                "gene expression cancer", "air quality",          "population census"};
  return queries;
}

// NeedsKey and SkippedOutage outcomes are recorded only as errors, with no attempt or timing.
// Every other outcome is an attempt with its elapsed time. Answered, Cached and Stale count as
// answers and add their dataset count; any other status adds an error.
void add_bench_outcomes(std::map<std::string_view, BenchStats>& stats, std::vector<SourceOutcome> outcomes) {
  for (const SourceOutcome& outcome : outcomes) {
    // The key is a view of the spec's id, so the spec's id must outlive the map.
    BenchStats& row = stats[outcome.spec->id];
    row.id = outcome.spec->id;
    const SourceStatus& status = outcome.status;
    if (std::holds_alternative<status::NeedsKey>(status) || std::holds_alternative<status::SkippedOutage>(status)) {
      add_error(row, source_status_text(status));
      continue;
    }
    row.attempts = saturating_add(row.attempts, 1);
    row.durations.push_back(outcome.elapsed);
    if (std::holds_alternative<status::Answered>(status) || std::holds_alternative<status::Cached>(status) ||
        std::holds_alternative<status::Stale>(status)) {
      row.answered = saturating_add(row.answered, 1);
      row.results = saturating_add(row.results, outcome.datasets.size());
    } else {
      add_error(row, source_status_text(status));
    }
  }

  std::vector<SourceDatasets> answers;
  answers.reserve(outcomes.size());
  // The datasets are moved out only after the tally above has counted them.
  for (SourceOutcome& outcome : outcomes)
    answers.push_back({std::string(outcome.spec->id), std::move(outcome.datasets)});
  // For each merged hit, every source in it gains one contribution, and a unique one when it is
  // the only source. Each other source in the hit gains one shared count, so a pair is counted
  // from both sides.
  for (const MergedResult& hit : merge_results(std::move(answers))) {
    for (const std::string& source : hit.sources) {
      auto found = stats.find(source);
      // A hit's source with no row in the map is skipped.
      if (found == stats.end()) continue;
      BenchStats& row = found->second;
      row.contributed = saturating_add(row.contributed, 1);
      if (hit.sources.size() == 1) row.unique = saturating_add(row.unique, 1);
      for (const std::string& other : hit.sources) {
        if (other == source) continue;
        std::uint64_t& count = row.shared_with[other];
        count = saturating_add(count, 1);
      }
    }
  }
}

BenchStats bench_timing_stats(BenchStats stats) {
  std::sort(stats.durations.begin(), stats.durations.end());
  if (!stats.durations.empty()) {
    // The median is the element at size/2 after sorting. With 4 durations that is index 2, the
    // upper middle value. With no durations, median and worst keep their prior values.
    stats.median_ms = whole_ms(stats.durations[stats.durations.size() / 2]);
    stats.worst_ms = whole_ms(stats.durations.back());
  }
  return stats;
}

std::optional<std::pair<std::string, std::uint64_t>> top_overlap(const BenchStats& row) {
  std::optional<std::pair<std::string, std::uint64_t>> best;
  for (const auto& [id, count] : row.shared_with) {
    // Because ties use `>=`, the later entry in iteration order wins.
    if (!best || count >= best->second) best = {id, count};
  }
  return best;
}

void sort_bench_rows(std::vector<BenchStats>& rows) {
  // The order is: more answers first, then the lower median, then the id. The stable sort keeps
  // map order for complete ties.
  std::stable_sort(rows.begin(), rows.end(), [](const BenchStats& a, const BenchStats& b) {
    if (a.answered != b.answered) return a.answered > b.answered;
    if (a.median_ms != b.median_ms) return a.median_ms < b.median_ms;
    return a.id < b.id;
  });
}

std::string bench_table_text(const std::vector<BenchStats>& rows, const std::vector<std::string>& queries) {
  std::string out = core::bold_blue.paint(fmt::format("{:<22} {:>7} {:>8} {:>8} {:>8} {:>7}  overlaps most with",
                                                      "source", "answer", "median", "worst", "results", "unique")) +
                    "\n";
  for (const BenchStats& row : rows) {
    std::string overlap;
    // The overlap reads as "id (shared of contributed)", for example "other (4 of 10)".
    if (auto top = top_overlap(row)) overlap = fmt::format("{} ({} of {})", top->first, top->second, row.contributed);
    // Answers are shown as "answered/attempts", followed by times in milliseconds.
    out += fmt::format("{:<22} {:>3}/{:<3} {:>5} ms {:>5} ms {:>8} {:>7}  {}\n", row.id, row.answered, row.attempts,
                       row.median_ms, row.worst_ms, row.results, row.unique, overlap);
    if (!row.errors.empty())
      out += fmt::format("{:<22} {}\n", "", core::yellow.paint(fmt::format("{}", fmt::join(row.errors, "; "))));
  }
  out += "\n";
  out += core::bright_black.paint(
             fmt::format("queries: {}. unique = merged hits no other source found.", fmt::join(queries, " | "))) +
         "\n";
  return out;
}

std::string bench_plain_text(const std::vector<BenchStats>& rows) {
  std::string out;
  for (const BenchStats& row : rows) {
    const auto top = top_overlap(row);
    out += fmt::format("{}\t{}/{}\t{}\t{}\t{}\t{}\t{}\n", row.id, row.answered, row.attempts, row.median_ms,
                       row.worst_ms, row.results, row.unique, top ? top->first : std::string());
  }
  return out;
}

core::Status run_bench(const std::vector<std::string>& queries, const Selection& selection,
                       const core::OutputSettings& output) {
  // This overload supplies the default worker, which runs each source job with `run_source`.
  return run_bench(queries, selection, output, [](SourceJob job) { run_source(std::move(job)); });
}

core::Status run_bench(const std::vector<std::string>& given, const Selection& selection,
                       const core::OutputSettings& output, SourceWorker worker) {
  auto shared = shared_run_context();
  if (!shared) return core::fail(std::move(shared).error());
  std::shared_ptr<const core::RunContext> context = std::move(shared).value();

  const std::vector<const sources::SourceSpec*> chosen =
      select_sources(selection.only, selection.exclude, selection.categories);
  // An empty query list means the six built-in queries.
  const std::vector<std::string>& queries = given.empty() ? builtin_bench_queries() : given;
  std::map<std::string_view, BenchStats> stats;
  // Every chosen source gets a row, even if it is never asked.
  for (const sources::SourceSpec* spec : chosen) stats[spec->id].id = spec->id;

  // Sources whose required key is missing are never asked.
  const std::uint64_t askable = chosen.size() - missing_key_count(chosen, context->credentials);
  // The progress total is askable sources times queries; for example, 10 askable sources × 6
  // queries give 60 requests.
  const std::uint64_t requests = saturating_mul(askable, queries.size());
  core::emit_stage(fmt::format("benchmarking {} sources on {} queries ({} requests, no cache)", chosen.size(),
                               queries.size(), requests));

  core::ProgressHandle progress = core::fanout_progress(requests, "requests");
  for (const std::string& query : queries) {
    engine::Outcomes ran = run_sources(context, true, search_params(query, chosen, selection.per_source, true),
                                       progress, std::nullopt, worker);
    // One failed fan-out aborts the whole bench after clearing the progress display.
    if (!ran) {
      progress.finish_and_clear();
      progress.release();
      return core::fail(std::move(ran).error());
    }
    add_bench_outcomes(stats, std::move(ran).value());
  }
  progress.finish_and_clear();
  progress.release();
  // The cache budget is enforced only after every query has run, and a failure of the network
  // library is reported even when every query returned.
  core::enforce_cache_budget(context->cache_dir);
  if (core::net_library_failed()) return core::fail(core::net_library_error());

  std::vector<BenchStats> rows;
  rows.reserve(stats.size());
  // Rows are moved out of the map in id order before being sorted.
  for (auto& [id, row] : stats) rows.push_back(bench_timing_stats(std::move(row)));
  sort_bench_rows(rows);

  // JSON takes precedence over plain output, and the table is the default.
  if (output.json) return core::print_json_document(output.color, bench_document(rows, queries));
  if (output.plain) return core::stdout_stream(output.color).write(bench_plain_text(rows));
  return core::stdout_stream(output.color).write(bench_table_text(rows, queries));
}

}  // namespace quorvane::commands
