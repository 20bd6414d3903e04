#include "engine/runner.h"

#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "core/cache_file.h"
#include "core/machine_limits.h"
#include "core/memory_reserve.h"
#include "core/net_library.h"
#include "core/settings.h"
#include "engine/local_search.h"
#include "engine/outage.h"
#include "engine/query_cache.h"

namespace quorvane::engine {

namespace {

// A catalogue search over a stale stored copy, because the download failed.
struct StaleCatalog {
  std::vector<core::Dataset> datasets;
  core::FailureKind failure;
};

// What asking the source gave: records, records of a stale catalogue with the download's failure,
// or the failure alone.
using Asked = std::variant<std::vector<core::Dataset>, StaleCatalog, core::FailureKind>;

Asked from_answer(sources::SourceAnswer answer) {
  if (answer) return std::move(answer).value();
  return std::move(answer).error();
}

// The stored catalogue searched as it is read, so that only its best records are ever kept; and
// whether it is stale. Nothing when there is no readable entry.
struct StoredSearch {
  std::vector<core::Dataset> found;
  bool stale;
};

std::optional<StoredSearch> search_stored_catalog(const SourceJob& job, const core::SourceContext& context,
                                                  std::int64_t now, std::vector<std::string>& notes) {
  CatalogSearch search(job.params->query, job.params->per_source);
  const auto stale = read_cache_entry(context.cache_dir, core::CacheKind::Catalogs, job.spec->id, catalog_max_age, now,
                                      &notes, [&search](const core::Dataset& record) { search.offer(record); });
  if (!stale) return std::nullopt;
  return StoredSearch{std::move(search).best(), *stale};
}

// The stored catalogue when it is fresh, else a download, else the stale copy; then the best
// per_source records for the query.
Asked search_catalogue_source(const SourceJob& job, const core::SourceContext& context, const core::UnixClock& clock,
                              std::vector<std::string>& notes) {
  const sources::SourceSpec& spec = *job.spec;
  const SearchParams& params = *job.params;
  auto stored = search_stored_catalog(job, context, clock(), notes);
  if (stored && !stored->stale) return std::move(stored->found);
  sources::CatalogDownload download = job.readers.download(spec.kind, context);
  if (auto* downloaded = std::get_if<std::vector<core::Dataset>>(&download)) {
    core::write_cache_entry(context.cache_dir, core::CacheKind::Catalogs, spec.id, core::stored_seconds(clock()),
                            *downloaded);
    return search_catalog(*downloaded, params.query, params.per_source);
  }
  core::FailureKind why = std::holds_alternative<sources::NoCatalog>(download)
                              ? core::FailureKind::shape("a live source has no catalog")
                              : std::get<core::FailureKind>(std::move(download));
  if (!stored) return why;
  return StaleCatalog{std::move(stored->found), std::move(why)};
}

Asked ask_source(const SourceJob& job, const core::SourceContext& context, const core::UnixClock& clock,
                 std::vector<std::string>& notes) {
  try {
    if (sources::is_catalog_kind(sources::kind_tag(job.spec->kind))) {
      return search_catalogue_source(job, context, clock, notes);
    }
    return from_answer(job.readers.ask(job.spec->kind, context, job.params->query, job.params->per_source));
  } catch (const std::bad_alloc&) {
    // What asking held is gone again, so a stored answer can still stand in.
    core::refill_memory_reserve();
    return core::out_of_memory();
  }
}

struct Reached {
  SourceStatus status;
  std::vector<core::Dataset> datasets;
};

Reached run(const SourceJob& job, const core::UnixClock& clock, std::vector<std::string>& notes) {
  const sources::SourceSpec& spec = *job.spec;
  const SearchParams& params = *job.params;
  const core::RunContext& run = *job.context;
  const core::SourceContext context = core::source_context(run, job.refresh);

  if (lacks_required_key(run.credentials, spec)) {
    return {status::NeedsKey{*spec.key}, {}};
  }

  if (!params.skip_outage) {
    const auto age = check_outage_marker(run.cache_dir, spec.id, clock(), &notes);
    if (age && *age < outage_rest) return {status::SkippedOutage{*age}, {}};
  }

  const bool cached_kind = uses_query_cache(spec);
  std::string cache_name;
  std::optional<CachedAnswer> fallback;
  if (cached_kind) {
    cache_name = query_cache_name(spec.id, params.query, params.per_source);
    fallback = read_cache_entry(run.cache_dir, core::CacheKind::Queries, cache_name, query_max_age, clock(), &notes);
    if (fallback && !fallback->stale && !job.refresh) return {status::Cached{}, std::move(fallback->datasets)};
  }

  Asked asked = ask_source(job, context, clock, notes);

  if (auto* answer = std::get_if<std::vector<core::Dataset>>(&asked)) {
    if (!core::offline()) remove_outage_marker(run.cache_dir, spec.id);
    if (cached_kind) {
      core::write_cache_entry(run.cache_dir, core::CacheKind::Queries, cache_name, core::stored_seconds(clock()),
                              *answer);
    }
    return {status::Answered{}, std::move(*answer)};
  }
  if (auto* stale = std::get_if<StaleCatalog>(&asked)) {
    return {status::Stale{std::move(stale->failure)}, std::move(stale->datasets)};
  }
  core::FailureKind failure = std::get<core::FailureKind>(std::move(asked));
  // Without the network library nothing could be asked: the machine, not the source, is at fault,
  // and the run fails as a whole.
  if (is_outage_worthy(failure) && !core::net_library_failed())
    core::write_outage_marker(run.cache_dir, spec.id, core::stored_seconds(clock()));
  if (fallback) return {status::Stale{std::move(failure)}, std::move(fallback->datasets)};
  return {status::Errored{std::move(failure)}, {}};
}

}  // namespace

bool lacks_required_key(const core::Credentials& credentials, const sources::SourceSpec& spec) {
  return spec.need == sources::KeyNeed::Required && spec.key && !credentials.has(*spec.key);
}

void run_source(SourceJob job) { run_source(std::move(job), core::unix_seconds_now); }

void run_source(SourceJob job, const core::UnixClock& clock) {
  const auto start = std::chrono::steady_clock::now();
  bool advanced = false;
  const auto report = [&](Reached reached, std::vector<std::string> notes) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    OutcomeMessage message{
        job.slot, SourceOutcome{std::move(reached.datasets), std::max(std::chrono::nanoseconds::zero(), elapsed),
                                std::move(reached.status), job.spec, std::move(notes)}};
    if (!advanced && !std::holds_alternative<status::NeedsKey>(message.outcome.status)) {
      job.progress.advance();
      advanced = true;
    }
    (void)job.sender.send(std::move(message));
  };
  // The worker runs other sources after this one.
  struct WaitDeadline {
    explicit WaitDeadline(std::chrono::steady_clock::time_point until) { core::set_resource_wait_deadline(until); }
    ~WaitDeadline() { core::set_resource_wait_deadline(std::chrono::steady_clock::time_point::max()); }
  } wait_deadline(job.give_up);
  try {
    std::vector<std::string> notes;
    Reached reached = run(job, clock, notes);
    report(std::move(reached), std::move(notes));
  } catch (const std::bad_alloc&) {
    // Memory the system refused, wherever the run was (sending, reading, the cache): the source is
    // reported as failed for that reason, and rests no more than after any other such failure. What
    // the run held is gone by now, so the small report can usually be made.
    core::refill_memory_reserve();
    try {
      report({status::Errored{core::out_of_memory()}, {}}, {});
    } catch (...) {
    }
  } catch (...) {
    // Asking the source threw: end without a report, as a crashed worker would, so that the
    // fan-out reports the crash; nothing may leave the worker thread.
  }
  job.sender.release();
  job.progress.release();
}

}  // namespace quorvane::engine
