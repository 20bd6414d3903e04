/*
 * Runs one search from start to finish. It builds a run context that every worker shares, turns
 * the selection into shared SearchParams, prints the stage line, and hands the chosen rows to
 * run_sources under the deadline, with a progress bar sized to the sources that can run. The
 * outcomes then pass through the network library check, the verbose notes and the choice of a
 * search failure. On success they go on to merging, coverage weighting, the optional newest sort
 * and the cut to the limit before the report and the closing lines. The helpers around run_search
 * only build the text of the stage line and the -v lines.
 */
#include "engine/search_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/cache_budget.h"
#include "core/cache_file.h"
#include "core/events.h"
#include "core/fanout_progress.h"
#include "core/net_library.h"
#include "core/output.h"
#include "core/run_context.h"
#include "core/term.h"
#include "core/text.h"
#include "engine/merge.h"
#include "engine/rank.h"
#include "engine/report.h"
#include "engine/select.h"
#include "engine/status.h"

namespace quorvane::engine {

namespace {

// Only a count of exactly one takes the bare noun; zero and every other count add an s, as in "0
// sources" or "12 sources".
std::string counted(std::uint64_t count, std::string_view noun) {
  return count == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", count, noun);
}

// Truncates toward zero to whole milliseconds, so 2'999'999 ns gives 2, and a negative duration
// reads as 0.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count() / 1'000'000);
}

// A note on a part of the cache that the search left aside.
std::string cache_note_text(std::string_view problem) {
  return fmt::format("cache not used: {}; searching without it", problem);
}

}  // namespace

// Counted before the fan-out so that the stage line and the progress bar leave out the sources
// that will report NeedsKey, since those never advance the bar.
std::uint64_t missing_key_count(const std::vector<const sources::SourceSpec*>& chosen,
                                const core::Credentials& credentials) {
  return static_cast<std::uint64_t>(std::count_if(chosen.begin(), chosen.end(), [&](const sources::SourceSpec* spec) {
    return spec->need == sources::KeyNeed::Required && !credentials.has(*spec->key);
  }));
}

std::string stage_line_text(std::uint64_t runnable, std::string_view query, bool offline, std::uint64_t missing_keys,
                            std::string_view invoked) {
  std::string key_note;
  // The key note appears only when at least one key is missing; with 2 missing it reads "; 2 need
  // a key, see `qvn doctor`" when the program was invoked as qvn.
  if (missing_keys >= 1) {
    key_note =
        fmt::format("; {} {} a key, see `{} doctor`", missing_keys, missing_keys == 1 ? "needs" : "need", invoked);
  }
  return fmt::format("searching {} for \"{}\"{}{}", counted(runnable, "source"), query, offline ? ", offline" : "",
                     key_note);
}

std::string note_line_text(const SourceOutcome& outcome) {
  // The id is left-aligned in 22 columns, the milliseconds right-aligned in 5 and the count in 3,
  // so the -v lines of different sources line up.
  return fmt::format("{:<22} {:>5} ms  {:>3} results  {}", outcome.spec->id, whole_ms(outcome.elapsed),
                     outcome.datasets.size(), source_status_text(outcome.status));
}

void write_note(std::string_view line, bool json) {
  std::string text;
  // Under --json each note is one compact object with event, message and schema keys, so standard
  // error stays one event per line.
  if (json) {
    nlohmann::json event = nlohmann::json::object();
    event["event"] = "note";
    event["message"] = line;
    event["schema"] = "quorvane-events/1";
    core::write_json_compact(event, text);
  } else {
    text = line;
  }
  text.push_back('\n');
  // A lost note must not stop the search.
  (void)core::StyledWriter(core::Stream::Stderr, false).write(text);
}

std::vector<std::string> cache_problems(const std::filesystem::path& cache_dir) {
  std::vector<std::string> problems;
  // One note for each cache kind whose folder has a problem; a folder without one adds nothing.
  for (core::CacheKind kind : core::cache_kinds) {
    if (auto problem = core::cache_folder_problem(cache_dir, kind)) problems.push_back(cache_note_text(*problem));
  }
  return problems;
}

core::Status run_search(const Search& search, const core::OutputSettings& output) {
  // The default worker runs each source with run_source on the system clock.
  return run_search(search, output, [](SourceJob job) { run_source(std::move(job)); });
}

core::Result<std::shared_ptr<const core::RunContext>> shared_run_context() {
  auto built = core::build_run_context();
  if (!built) return core::fail(std::move(built).error());
  // Shared with every worker: one abandoned at the deadline keeps the agent and credentials alive.
  return std::make_shared<const core::RunContext>(std::move(built).value());
}

std::shared_ptr<const SearchParams> search_params(std::string query, std::vector<const sources::SourceSpec*> chosen,
                                                  std::uint64_t per_source, bool skip_outage) {
  auto params = std::make_shared<SearchParams>();
  params->query = std::move(query);
  params->sources = std::move(chosen);
  params->per_source = per_source;
  params->skip_outage = skip_outage;
  return params;
}

core::Status run_search(const Search& search, const core::OutputSettings& output, SourceWorker worker) {
  // A context that cannot be built ends the search before any source is chosen.
  auto shared = shared_run_context();
  if (!shared) return core::fail(std::move(shared).error());
  std::shared_ptr<const core::RunContext> context = std::move(shared).value();

  // The words joined by single spaces are what every source is asked, and what the stage line, the
  // ranking and the report show.
  const std::string query = core::join_strings(search.query, " ");
  const Selection& selection = search.selection;
  // Outage markers are passed over offline and whenever -s named sources, so a named source is
  // asked even while it rests.
  std::shared_ptr<const SearchParams> params =
      search_params(query, select_sources(selection.only, selection.exclude, selection.categories),
                    selection.per_source, search.offline || !selection.only.empty());
  // An empty selection fails with NoneSelected before any stage line or progress bar appears.
  if (params->sources.empty()) return core::fail(SearchFailure(SearchFailure::Kind::NoneSelected).to_error());

  const std::uint64_t missing_keys = missing_key_count(params->sources, context->credentials);
  // missing_keys counts a subset of the sources, so this cannot go below zero: 12 chosen with 2
  // missing keys gives 10 runnable, and with none runnable the stage line is left out.
  const std::uint64_t runnable = params->sources.size() - missing_keys;
  if (runnable >= 1) {
    core::emit_stage(stage_line_text(runnable, query, search.offline, missing_keys, core::invoked_name()));
  }

  // The bar's total matches the one advance each worker makes, which every status except NeedsKey
  // gives.
  core::ProgressHandle progress = core::fanout_progress(runnable, "sources");
  Outcomes ran =
      run_sources(context, search.refresh, std::move(params), progress, search_deadline(search), std::move(worker));
  // The bar is cleared and released before any note or report is written, whether or not the
  // fan-out succeeded.
  progress.finish_and_clear();
  progress.release();
  if (!ran) return core::fail(std::move(ran).error());
  std::vector<SourceOutcome> outcomes = std::move(ran).value();

  // Abandoned workers may still be writing; the budget does not wait for them.
  core::enforce_cache_budget(context->cache_dir);
  // A failed network library is the run's error ahead of any per-source outcome, since no source
  // could be asked.
  if (core::net_library_failed()) return core::fail(core::net_library_error());

  // Under -v the cache folder problems come first, then each outcome's passed-over files, then one
  // timing line per outcome in outcome order.
  if (output.verbosity == core::Verbosity::Verbose) {
    for (const std::string& problem : cache_problems(context->cache_dir)) write_note(problem, output.json);
    for (const auto& outcome : outcomes) {
      for (const std::string& note : outcome.cache_notes) write_note(cache_note_text(note), output.json);
    }
    for (const auto& outcome : outcomes) write_note(note_line_text(outcome), output.json);
  }

  // Only the failure kinds that follow notices print the per-source notices before the error.
  if (auto failure = choose_search_failure(outcomes, search.offline)) {
    if (failure_follows_notices(*failure)) run_summary(outcomes);
    return core::fail(failure->to_error());
  }

  std::vector<SourceReport> reports;
  reports.reserve(outcomes.size());
  std::vector<SourceDatasets> answers;
  answers.reserve(outcomes.size());
  // Datasets move into the answers for merging; the clear leaves each outcome's vector empty and
  // definite, since the summary calls below read only statuses and counts.
  for (auto& outcome : outcomes) {
    reports.push_back(source_report(outcome));
    answers.push_back(SourceDatasets{std::string(outcome.spec->id), std::move(outcome.datasets)});
    outcome.datasets.clear();
  }
  // Merged results are weighted by how well they cover the query; the newest sort then reorders
  // them and is skipped for zero or one result.
  std::vector<MergedResult> results = merge_results(std::move(answers));
  results = weight_by_coverage(std::move(results), query);
  if (search.sort == SortOrder::Newest && results.size() > 1) sort_newest(results);

  // total is taken before the cut so the summary can offer -n with the full count.
  const std::uint64_t total = results.size();
  if (total > search.limit) results.erase(results.begin() + static_cast<std::ptrdiff_t>(search.limit), results.end());
  const std::uint64_t shown = results.size();

  core::Status written = output.json ? write_search_json(output.color, SearchDocument{query, results, reports})
                                     : write_text_report(results, output);
  // A failed write returns before the notices and the summary line.
  if (!written) return written;

  run_summary(outcomes);
  emit_summary(query, outcomes, shown, total);
  return {};
}

}  // namespace quorvane::engine
