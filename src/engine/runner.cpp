#include "engine/runner.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/cache_file.h"
#include "core/settings.h"
#include "engine/catalog.h"
#include "engine/ckan_family.h"
#include "engine/dataverse_family.h"
#include "engine/ebi_family.h"
#include "engine/local_search.h"
#include "engine/nada_family.h"
#include "engine/outage.h"
#include "engine/query_cache.h"
#include "engine/socrata_family.h"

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

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 14 deduces no aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Asked from_answer(sources::SourceAnswer answer) {
  if (answer) return std::move(answer).value();
  return std::move(answer).error();
}

// The stored catalogue when it is fresh, else a download, else the stale copy; then the best
// per_source records for the query.
Asked search_catalogue_source(const sources::SourceSpec& spec, const core::SourceContext& context,
                              const SearchParams& params, const core::UnixClock& clock) {
  auto stored = read_cache_entry(context.cache_dir, core::CacheKind::Catalogs, spec.id, catalog_max_age, clock());
  std::vector<core::Dataset> catalog;
  std::optional<core::FailureKind> failure;
  if (stored && !stored->stale) {
    catalog = std::move(stored->datasets);
  } else {
    CatalogDownload download = fetch_catalog(spec.kind, context);
    if (auto* downloaded = std::get_if<std::vector<core::Dataset>>(&download)) {
      core::write_cache_entry(context.cache_dir, core::CacheKind::Catalogs, spec.id,
                              core::stored_seconds(clock()), *downloaded);
      stored.reset();
      catalog = std::move(*downloaded);
    } else {
      core::FailureKind why = std::holds_alternative<NoCatalog>(download)
                                  ? core::FailureKind::shape("a live source has no catalog")
                                  : std::get<core::FailureKind>(std::move(download));
      if (!stored) return why;
      catalog = std::move(stored->datasets);
      failure = std::move(why);
    }
  }
  auto kept = search_catalog(catalog, params.query, params.per_source);
  if (failure) return StaleCatalog{std::move(kept), std::move(*failure)};
  return kept;
}

Asked ask_source(const sources::SourceSpec& spec, const core::SourceContext& context, const SearchParams& params,
                 const core::UnixClock& clock) {
  const std::string_view query = params.query;
  const std::uint64_t limit = params.per_source;
  return std::visit(
      Overloaded{
          [&](const sources::kind::Live& live) { return from_answer(live.search(context, query, limit)); },
          [&](const sources::kind::Ckan& ckan) {
            return from_answer(ckan_family_search(context.agent, ckan.config, query, limit));
          },
          [&](const sources::kind::Dataverse& dataverse) {
            return from_answer(dataverse_family_search(context.agent, dataverse.base_url, query, limit));
          },
          [&](const sources::kind::Nada& nada) {
            return from_answer(nada_family_search(context.agent, nada.base_url, query, limit));
          },
          [&](const sources::kind::Socrata& socrata) {
            return from_answer(socrata_family_search(context.agent, socrata.base_url, query, limit));
          },
          [&](const sources::kind::EbiSearch& ebi) {
            return from_answer(ebi_family_search(context.agent, ebi.config, query, limit));
          },
          [&](const sources::kind::Listed&) { return search_catalogue_source(spec, context, params, clock); },
          [&](const sources::kind::Stac&) { return search_catalogue_source(spec, context, params, clock); },
          [&](const sources::kind::Sdmx&) { return search_catalogue_source(spec, context, params, clock); },
      },
      spec.kind);
}

struct Reached {
  SourceStatus status;
  std::vector<core::Dataset> datasets;
};

Reached run(const SourceJob& job, const core::UnixClock& clock) {
  const sources::SourceSpec& spec = *job.spec;
  const SearchParams& params = *job.params;
  const core::RunContext& run = *job.context;
  const core::SourceContext context = core::source_context(run, job.refresh);

  if (spec.need == sources::KeyNeed::Required && !run.credentials.has(spec.key)) {
    return {status::NeedsKey{spec.key}, {}};
  }

  if (!params.skip_outage) {
    const auto age = check_outage_marker(run.cache_dir, spec.id, clock());
    if (age && *age < outage_rest) return {status::SkippedOutage{*age}, {}};
  }

  const bool cached_kind = uses_query_cache(spec);
  std::string cache_name;
  std::optional<CachedAnswer> fallback;
  if (cached_kind) {
    cache_name = query_cache_name(spec.id, params.query, params.per_source);
    fallback = read_cache_entry(run.cache_dir, core::CacheKind::Queries, cache_name, query_max_age, clock());
    if (fallback && !fallback->stale && !job.refresh) return {status::Cached{}, std::move(fallback->datasets)};
  }

  Asked asked = ask_source(spec, context, params, clock);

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
  if (is_outage_worthy(failure)) core::write_outage_marker(run.cache_dir, spec.id, core::stored_seconds(clock()));
  if (fallback) return {status::Stale{std::move(failure)}, std::move(fallback->datasets)};
  return {status::Errored{std::move(failure)}, {}};
}

}  // namespace

void run_source(SourceJob job) { run_source(std::move(job), core::unix_seconds_now); }

void run_source(SourceJob job, const core::UnixClock& clock) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Reached reached = run(job, clock);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const bool advance = !std::holds_alternative<status::NeedsKey>(reached.status);
    OutcomeMessage message{job.slot, SourceOutcome{std::move(reached.datasets),
                                                   std::max(std::chrono::nanoseconds::zero(), elapsed),
                                                   std::move(reached.status), job.spec}};
    if (advance) job.progress.advance();
    (void)job.sender.send(std::move(message));
  } catch (...) {
    // Asking the source threw: end without a report, as a crashed worker would, so that the
    // fan-out reports the crash; nothing may leave the worker thread.
  }
  job.sender.release();
  job.progress.release();
}

}  // namespace quorvane::engine
