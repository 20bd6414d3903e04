// One source through the runner: which status it ends in, what it leaves in the cache folder, and
// that it reports exactly once. Family rows go through the fake network; live and listed rows use
// scripted adapters, so every failure kind can be tried.
#include "engine/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

#include "core/cache_file.h"
#include "core/failure.h"
#include "core/machine_limits.h"
#include "core/settings.h"
#include "engine/outage.h"
#include "engine/query_cache.h"
#include "engine/status.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scratch_folder.h"

namespace quorvane::engine {
namespace {

using core::Dataset;
using core::FailureKind;
using nlohmann::json;

// Fixed clock value in seconds. Each `run` hands the runner a clock returning `clock_`, which
// starts here, and ages are read against it: an entry stored at `now - 21599` is 21599 s old.
constexpr std::int64_t now = 1'800'000'000;

// What the scripted readers answer for live and listed rows, and how often they were asked. Those
// rows' own functions are never called: every job is handed readers that answer from these.
struct Script {
  // Called on every ask, so a test can swap it mid-test to return datasets, return a failure, or
  // throw; later runs see the new behaviour.
  std::function<sources::SourceAnswer()> answer;
  // Counts asks so tests can prove that a cache hit, an outage marker or a missing key kept the
  // adapter from being called; tests reset it where they loop.
  int calls = 0;
  // Last query and limit the runner passed to the adapter, kept as given, so tests can check what
  // reached the source.
  std::string query;
  std::uint64_t limit = 0;
};
// Every row names `FredApiKey` as its key, so the `NeedsKey` status a keyed row ends in carries
// that key. `need` defaults to `NoKey`, so only rows built with `Required` can end in `NeedsKey`;
// `cacheable = false` makes a row that never uses the query cache.
sources::SourceSpec row(sources::SourceKind kind, std::string_view id, bool cacheable = true,
                        sources::KeyNeed need = sources::KeyNeed::NoKey) {
  return sources::SourceSpec{.kind = kind,
                             .id = id,
                             .name = id,
                             .protocol = "test",
                             .docs = "",
                             .opt_in = std::nullopt,
                             .notice = std::nullopt,
                             .key = core::CredentialKey::FredApiKey,
                             .need = need,
                             .cacheable = cacheable,
                             .category = core::Category::Research};
}

const sources::SourceSpec live_row = row(sources::kind::Live{nullptr}, "test-live");
// Used by the marker tests because no query entry can answer for it, so each run reaches the
// adapter unless a marker stops it.
const sources::SourceSpec uncached_row = row(sources::kind::Live{nullptr}, "test-uncached", false);
const sources::SourceSpec keyed_row = row(sources::kind::Live{nullptr}, "test-keyed", true, sources::KeyNeed::Required);
// Listed rows go through `download` rather than `ask`, so they exercise the catalogue path.
const sources::SourceSpec listed_row = row(sources::kind::Listed{nullptr}, "test-listed");

std::vector<Dataset> records(std::initializer_list<const char*> titles) {
  std::vector<Dataset> out;
  for (const char* title : titles) {
    std::string slug(title);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    out.push_back(core::new_dataset(title, "https://example.org/" + slug));
  }
  return out;
}

// Tests compare outcomes by title alone, which keeps expectations short: `{"ocean", "rivers"}`
// rather than whole datasets.
std::vector<std::string> titles(const std::vector<Dataset>& datasets) {
  std::vector<std::string> out;
  for (const auto& d : datasets) out.push_back(d.title);
  return out;
}

struct Ran {
  // The single report the runner sent. `progress` is the bar position read after the job ends: 1
  // when the source was counted, 0 when it was not.
  OutcomeMessage message;
  std::uint64_t progress = 0;
};

// The defaults match the key `store_query` writes under ("ocean heat", 10), so a default run finds
// what `store_query` stored. With `skip_outage` set, the source is asked even while its marker is
// young.
struct Options {
  bool refresh = false;
  bool skip_outage = false;
  std::string query = "ocean heat";
  std::uint64_t per_source = 10;
};

class Runner : public testing::HttpFixture {
 protected:
  // Resets both scripts before each test: the adapter answers one "ocean" record, and the
  // catalogue holds "ocean" and "rivers", so a catalogue search for "ocean" finds one of two.
  void SetUp() override {
    HttpFixture::SetUp();
    live_script = Script{};
    live_script.answer = [] { return sources::SourceAnswer(records({"ocean"})); };
    catalog_script = Script{};
    catalog_script.answer = [] { return sources::SourceAnswer(records({"ocean", "rivers"})); };
  }

  Script live_script;
  Script catalog_script;

  // Builds readers that capture `this`, so reassigning a script or its counters between runs
  // changes what the next run sees.
  SourceReaders readers() {
    SourceReaders scripted;
    // Only `Live` kinds are scripted. Any other kind falls through to the real per-query reader
    // and so reaches the fake network, where `script_b2find` responses answer it.
    scripted.ask = [this](const sources::SourceKind& kind, const core::SourceContext& context, std::string_view query,
                          std::uint64_t limit) {
      // Family rows go to the fake network through their real readers.
      if (sources::kind_tag(kind) != sources::KindTag::Live) return sources::ask_per_query(kind, context, query, limit);
      ++live_script.calls;
      live_script.query = query;
      live_script.limit = limit;
      return live_script.answer();
    };
    // Every catalogue download comes from the catalogue script whatever the kind; its answer,
    // datasets or failure, is wrapped by `catalog_download`.
    scripted.download = [this](const sources::SourceKind&, const core::SourceContext&) -> sources::CatalogDownload {
      ++catalog_script.calls;
      return sources::catalog_download(catalog_script.answer());
    };
    return scripted;
  }

  // A new context is built for every run, so credentials set partway through a test are seen by
  // the next run. The cache root is the scratch folder.
  std::shared_ptr<const core::RunContext> context() const {
    return std::make_shared<const core::RunContext>(core::RunContext{credentials_, cache_.path(), agent_});
  }

  // Runs one source as the only job of a one-source search. Its slot is fixed at 4 and its
  // progress bar has a total of 1. The clock lambda reads `clock_` at call time, so a test can
  // move time between runs.
  Ran run(const sources::SourceSpec& spec, const Options& options = {}) {
    auto params = std::make_shared<const SearchParams>(
        SearchParams{options.query, {&spec}, options.per_source, options.skip_outage});
    auto channel = core::make_channel<OutcomeMessage>();
    core::ProgressHandle progress = core::fanout_progress(1, "sources");
    SourceJob job{channel.sender, context(), params, &spec, progress, 4, options.refresh, readers()};
    // Dropping the test's own sender leaves the job as the channel's only sender, so once the job
    // ends the second receive can see `Disconnected`.
    channel.sender.release();
    run_source(std::move(job), [this] { return clock_; });
    Ran result;
    EXPECT_EQ(channel.receiver.receive(result.message), core::Received::Message);
    EXPECT_EQ(channel.receiver.receive(result.message), core::Received::Disconnected) << "one report only";
    result.progress = progress.position();
    return result;
  }

  // Marker path under the outages folder, named by the source id alone, so every query to a source
  // shares one marker.
  std::filesystem::path marker(const sources::SourceSpec& spec) const {
    return core::cache_path(cache_.path(), core::CacheKind::Outages, spec.id);
  }
  bool has_marker(const sources::SourceSpec& spec) const { return std::filesystem::exists(marker(spec)); }
  // The entry's name comes from id, query and limit; with default options this is the same file
  // `store_query` writes.
  std::filesystem::path query_file(const sources::SourceSpec& spec, const Options& options = {}) const {
    return core::cache_path(cache_.path(), core::CacheKind::Queries,
                            query_cache_name(spec.id, options.query, options.per_source));
  }
  // Always stores under ("ocean heat", 10). `stored` is the entry's timestamp in seconds, which
  // sets its age against `now`.
  void store_query(const sources::SourceSpec& spec, std::uint64_t stored, const std::vector<Dataset>& datasets) {
    core::write_cache_entry(cache_.path(), core::CacheKind::Queries, query_cache_name(spec.id, "ocean heat", 10),
                            stored, datasets);
  }

  // Queues responses for the portal's host on the fake network; each request made by the family
  // reader takes the next one.
  void script_b2find(json responses) { script_route("b2find.eudat.eu", std::move(responses)); }
  // A 200 response with a CKAN-style `success` and one result whose name and title are both
  // `name`. The test then expects that string as the dataset title, e.g. "ocean-heat".
  static json ckan_answer(const char* name) {
    return {{"status", 200},
            {"json", {{"success", true}, {"result", {{"results", json::array({{{"name", name}, {"title", name}}})}}}}}};
  }

  // Comes from the real source table; the row is dereferenced unchecked, so the table must contain
  // it.
  const sources::SourceSpec& b2find() const { return *sources::find_source("b2find"); }

  testing::ScratchFolder cache_;
  core::Credentials credentials_;
  // Tests advance this to age a marker without rewriting it, as in the 30 s step further down.
  std::int64_t clock_ = now;
};

// --- one test per status -------------------------------------------------------------------------

TEST_F(Runner, AnsweredThroughAFamilyReaderIsStoredAndLiftsTheRest) {
  script_b2find(json::array({ckan_answer("ocean-heat")}));
  // 700 s is past the 600 s window shown by the skipped-outage cases, so the marker no longer
  // stops the ask.
  core::write_outage_marker(cache_.path(), "b2find", now - 700);  // expired: the source is asked
  const auto result = run(b2find());
  const auto& outcome = result.message.outcome;
  // The slot is the one `run` put in the job, carried back unchanged in the report.
  EXPECT_EQ(result.message.slot, 4u);
  EXPECT_EQ(outcome.spec, &b2find());
  EXPECT_EQ(outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(titles(outcome.datasets), std::vector<std::string>{"ocean-heat"});
  EXPECT_GE(outcome.elapsed.count(), 0);
  EXPECT_EQ(result.progress, 1u);
  // The marker had expired but still existed; an answer removes it.
  EXPECT_FALSE(has_marker(b2find()));

  // The entry is read back at `now` with the query age limit; it was written at `now`, so it is
  // not stale.
  const auto stored = read_cache_entry(cache_.path(), core::CacheKind::Queries,
                                       query_cache_name("b2find", "ocean heat", 10), query_max_age, now);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->stale);
  EXPECT_EQ(stored->datasets, outcome.datasets);
}

TEST_F(Runner, CachedFromAFreshEntryWithoutAsking) {
  // 21599 s is one second short of six hours (21600). The padded, mixed-case query still hits the
  // entry, so the key is built from a normalised query.
  store_query(live_row, now - 21599, records({"stored"}));
  const auto result = run(live_row, {.query = "  Ocean   HEAT "});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Cached{}));
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"stored"});
  EXPECT_EQ(live_script.calls, 0);
  EXPECT_EQ(result.progress, 1u);
}

TEST_F(Runner, StaleWhenAskingFailsAndAnOldEntryStandsIn) {
  // A 502 from the portal, with an answer stored three days ago.
  script_b2find(json::array({{{"status", 502}, {"body", "bad gateway"}}}));
  // Three days is past the six-hour limit, so the entry cannot answer alone; it only stands in
  // when asking fails.
  store_query(b2find(), now - 3 * 86400, records({"old"}));
  const auto result = run(b2find());
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Stale{FailureKind::status(502)}));
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"old"});
  // A 502 counts as an outage, so a marker is written at `now`, age 0, even though an old entry
  // stood in.
  EXPECT_EQ(check_outage_marker(cache_.path(), "b2find", now), 0u);
}

TEST_F(Runner, ErroredWhenNothingStandsIn) {
  // A 404 is not an outage kind, so no marker is written, and no entry exists to stand in.
  script_b2find(json::array({{{"status", 404}, {"body", "gone"}}}));
  const auto result = run(b2find());
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Errored{FailureKind::status(404)}));
  EXPECT_TRUE(result.message.outcome.datasets.empty());
  EXPECT_FALSE(has_marker(b2find()));
  EXPECT_EQ(result.progress, 1u);
}

TEST_F(Runner, NeedsKeyBeforeMarkersAndCacheAndWithoutMovingTheBar) {
  // A young marker and a fresh entry are both prepared, to show the key check comes before either.
  core::write_outage_marker(cache_.path(), keyed_row.id, now - 10);
  store_query(keyed_row, now, records({"stored"}));
  const auto result = run(keyed_row);
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::NeedsKey{core::CredentialKey::FredApiKey}));
  EXPECT_TRUE(result.message.outcome.datasets.empty());
  // `NeedsKey` leaves the bar at 0, unlike every other status here, and the marker keeps its 10 s
  // age.
  EXPECT_EQ(result.progress, 0u);
  EXPECT_EQ(live_script.calls, 0);
  EXPECT_EQ(check_outage_marker(cache_.path(), keyed_row.id, now), 10u);

  // The next run builds a new context that holds this credential.
  credentials_.set(core::CredentialKey::FredApiKey, {core::Token{"k"}, core::EnvOrigin{"FRED_API_KEY"}});
  // Without removing it, the 10 s marker would skip the second run before the cache was read.
  std::filesystem::remove(marker(keyed_row));
  EXPECT_EQ(run(keyed_row).message.outcome.status, SourceStatus(status::Cached{}));
}

// Markers stop the ask for 600 s: an age of 599 s skips and an age of 600 s asks. A stored time
// ahead of `now` counts as expired.
TEST_F(Runner, SkippedOutageWhileTheMarkerIsYoung) {
  struct Case {
    const char* what;
    std::int64_t stored;
    bool asked;
  };
  const Case cases[] = {
      {"599 s ago", now - 599, false},
      {"just now", now, false},
      {"600 s ago", now - 600, true},
      // A marker from the future has expired: a clock stepped back must not rest a source for good.
      {"an hour ahead", now + 3600, true},
      {"a second ahead", now + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset per case, so each case's call count reflects only its own run.
    live_script.calls = 0;
    core::write_outage_marker(cache_.path(), uncached_row.id, static_cast<std::uint64_t>(c.stored));
    const auto result = run(uncached_row);
    if (c.asked) {
      EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Answered{}));
      EXPECT_EQ(live_script.calls, 1);
      EXPECT_FALSE(has_marker(uncached_row));
    } else {
      EXPECT_EQ(result.message.outcome.status,
                SourceStatus(status::SkippedOutage{static_cast<std::uint64_t>(now - c.stored)}));
      EXPECT_TRUE(result.message.outcome.datasets.empty());
      EXPECT_EQ(live_script.calls, 0);
      EXPECT_TRUE(has_marker(uncached_row));
      EXPECT_EQ(result.progress, 1u);
    }
  }
}

// --- outage markers ------------------------------------------------------------------------------

TEST_F(Runner, MarkersAreWrittenOnOutageFailuresOnly) {
  struct Case {
    FailureKind failure;
    bool marker;
  };
  // Outage kinds are unreachable, timeout, rate limited, blocked and 5xx. Any 4xx, including 499,
  // and the unauthorized, certificate, connect-limit, shape and offline kinds leave no marker.
  const Case cases[] = {
      {FailureKind::unreachable("connection refused"), true},
      {FailureKind::timeout(), true},
      {FailureKind::rate_limited(), true},
      {FailureKind::blocked(), true},
      {FailureKind::status(500), true},
      {FailureKind::status(503), true},
      {FailureKind::status(404), false},
      {FailureKind::status(499), false},
      {FailureKind::unauthorized(401), false},
      {FailureKind::certificate("unknown issuer"), false},
      {FailureKind::connect_limit(3), false},
      {FailureKind::shape("no results"), false},
      {FailureKind::offline(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.diagnostic());
    // Cleared first, so the marker seen after the run comes from this case alone.
    std::filesystem::remove(marker(uncached_row));
    // Captures `c` by reference, which holds because the lambda is only called during this
    // iteration's run.
    live_script.answer = [&] { return sources::SourceAnswer(core::fail(c.failure)); };
    const auto result = run(uncached_row);
    EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Errored{c.failure}));
    EXPECT_EQ(has_marker(uncached_row), c.marker);
    if (c.marker) {
      // A new marker is stamped at `now`, so its age reads 0.
      EXPECT_EQ(check_outage_marker(cache_.path(), uncached_row.id, now), 0u);
    }
  }
}

TEST_F(Runner, AFailureFromThisMachinesLimitsRestsNothing) {
  // The system refused a descriptor, a thread or memory while the source was asked: not the
  // source's outage, whichever resource it was.
  for (const FailureKind& limit : {core::descriptors_refused(EMFILE), core::thread_refused("a thread"),
                                   core::descriptors_refused(ENOBUFS), core::out_of_memory()}) {
    SCOPED_TRACE(limit.diagnostic());
    // Each refusal is reported as an error with that same failure, but none writes a marker.
    live_script.answer = [&] { return sources::SourceAnswer(core::fail(limit)); };
    auto result = run(uncached_row);
    EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Errored{limit}));
    EXPECT_FALSE(has_marker(uncached_row));
  }

  // The limit belongs to that one failure: the next outage of the source rests it as ever.
  live_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::unreachable("refused"))); };
  // After the limit failures, an ordinary outage still writes a marker, so no earlier case left
  // marker writing switched off.
  auto result = run(uncached_row);
  EXPECT_TRUE(has_marker(uncached_row));
}

TEST_F(Runner, RunningOutOfMemoryWhileAskingIsAFailureThatSaysSoAndRestsNothing) {
  struct Case {
    const char* name;
    const sources::SourceSpec* spec;
    bool stored;
    SourceStatus status;
    std::vector<std::string> titles;
  };
  const FailureKind memory = core::out_of_memory();
  const Case cases[] = {
      {"an adapter", &live_row, false, status::Errored{memory}, {}},
      {"an adapter, with a stored answer standing in", &live_row, true, status::Stale{memory}, {"stored"}},
      {"a catalogue download", &listed_row, false, status::Errored{memory}, {}},
  };
  // Both scripts throw `std::bad_alloc`. Unlike the `runtime_error` case further down, a report
  // still arrives, with an out-of-memory failure.
  live_script.answer = []() -> sources::SourceAnswer { throw std::bad_alloc(); };
  catalog_script.answer = []() -> sources::SourceAnswer { throw std::bad_alloc(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wipes entries and markers so no case inherits another's state.
    std::filesystem::remove_all(cache_.path());
    // Stored three days ago, so it only stands in after the failure and does not answer before the
    // ask.
    if (c.stored) store_query(live_row, now - 3 * 86400, records({"stored"}));
    const auto result = run(*c.spec);
    EXPECT_EQ(result.message.outcome.status, c.status);
    // The status text must not describe the failure as an adapter crash.
    EXPECT_EQ(source_status_text(result.message.outcome.status).find("the adapter crashed"), std::string::npos);
    EXPECT_EQ(titles(result.message.outcome.datasets), c.titles);
    EXPECT_FALSE(has_marker(*c.spec));
    EXPECT_EQ(result.progress, 1u);
  }
}

// Here the clock itself throws, before any ask. The job still sends exactly one report carrying
// its own slot, 2, and advances the bar.
TEST_F(Runner, RunningOutOfMemoryOutsideTheAskingIsReportedAsSuch) {
  // The first thing the runner does with the clock is read the outage marker.
  auto params = std::make_shared<const SearchParams>(SearchParams{"ocean", {&live_row}, 10, false});
  auto channel = core::make_channel<OutcomeMessage>();
  core::ProgressHandle progress = core::fanout_progress(1, "sources");
  SourceJob job{channel.sender, context(), params, &live_row, progress, 2, false, readers()};
  channel.sender.release();
  // Each call to this clock throws.
  run_source(std::move(job), []() -> std::int64_t { throw std::bad_alloc(); });
  OutcomeMessage message;
  ASSERT_EQ(channel.receiver.receive(message), core::Received::Message);
  EXPECT_EQ(message.slot, 2u);
  EXPECT_EQ(message.outcome.status, SourceStatus(status::Errored{core::out_of_memory()}));
  // The status text itself has to name the memory failure.
  EXPECT_TRUE(source_status_text(message.outcome.status).starts_with("this machine ran out of memory"))
      << source_status_text(message.outcome.status);
  EXPECT_EQ(channel.receiver.receive(message), core::Received::Disconnected) << "one report only";
  EXPECT_EQ(progress.position(), 1u);
  EXPECT_FALSE(has_marker(live_row));
}

TEST_F(Runner, AServerErrorOfAPortalRestsIt) {
  script_b2find(json::array({{{"status", 503}, {"body", "maintenance"}}}));
  const auto result = run(b2find());
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Errored{FailureKind::status(503)}));
  // A 503 is an outage kind, so the marker is stamped at `now`.
  EXPECT_EQ(check_outage_marker(cache_.path(), "b2find", now), 0u);

  // The next search without named sources leaves it alone.
  const std::size_t mark = net_.http_requests().size();
  // 30 s later the marker is still within 600 s, so a run without `skip_outage` skips and reports
  // age 30.
  clock_ = now + 30;
  EXPECT_EQ(run(b2find()).message.outcome.status, SourceStatus(status::SkippedOutage{30}));
  EXPECT_TRUE(since(mark).empty());
}

TEST_F(Runner, AFailureReplacesAnOlderMarker) {
  // At 5000 s old the marker has already expired. The new failure rewrites it, so its age drops to
  // 0.
  core::write_outage_marker(cache_.path(), uncached_row.id, now - 5000);
  live_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::rate_limited())); };
  (void)run(uncached_row, {.skip_outage = true});
  EXPECT_EQ(check_outage_marker(cache_.path(), uncached_row.id, now), 0u);
}

TEST_F(Runner, OnlyAnAnswerRemovesAMarker) {
  // Named sources are asked while they rest; what they end in decides the marker's fate.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool refresh;
    std::function<sources::SourceAnswer()> answer;
    SourceStatus status;
    bool marker_stays;
  };
  // Only "answered" removes the marker. A cached hit never asks, and a stale or errored run
  // failed, so each of those keeps it. The stale case uses `refresh` so a fresh entry does not
  // answer first.
  const Case cases[] = {
      {"answered", [] {}, false, [] { return sources::SourceAnswer(records({"a"})); }, status::Answered{}, false},
      {"cached", [&] { store_query(live_row, now, records({"a"})); }, false,
       [] { return sources::SourceAnswer(records({"a"})); }, status::Cached{}, true},
      {"stale", [&] { store_query(live_row, now, records({"a"})); }, true,
       [] { return sources::SourceAnswer(core::fail(FailureKind::status(404))); },
       status::Stale{FailureKind::status(404)}, true},
      {"errored", [] {}, false, [] { return sources::SourceAnswer(core::fail(FailureKind::shape("x"))); },
       status::Errored{FailureKind::shape("x")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the query entries are cleared; the marker is rewritten below at 30 s in every case.
    std::filesystem::remove_all(cache_.path() / "queries");
    core::write_outage_marker(cache_.path(), live_row.id, now - 30);
    c.prepare();
    live_script.answer = c.answer;
    // `skip_outage` lets the resting source run, so its result alone decides the marker.
    const auto result = run(live_row, {.refresh = c.refresh, .skip_outage = true});
    EXPECT_EQ(result.message.outcome.status, c.status);
    EXPECT_EQ(has_marker(live_row), c.marker_stays);
  }
}

TEST_F(Runner, OfflineAsksRestingSourcesAndLeavesTheirMarkers) {
  // The driver skips markers when offline; every request then answers Offline before the network.
  core::settings_for_startup().offline.store(true);
  core::write_outage_marker(cache_.path(), "b2find", now - 30);
  const std::size_t mark = net_.http_requests().size();

  // No entry exists, so the offline failure is an error.
  EXPECT_EQ(run(b2find(), {.skip_outage = true}).message.outcome.status,
            SourceStatus(status::Errored{FailureKind::offline()}));
  // A day-old entry is past six hours, so it stands in after the offline failure.
  store_query(b2find(), now - 86400, records({"old"}));
  EXPECT_EQ(run(b2find(), {.skip_outage = true}).message.outcome.status,
            SourceStatus(status::Stale{FailureKind::offline()}));
  // A 60 s entry is fresh, so it answers without asking.
  store_query(b2find(), now - 60, records({"young"}));
  EXPECT_EQ(run(b2find(), {.skip_outage = true}).message.outcome.status, SourceStatus(status::Cached{}));
  EXPECT_TRUE(since(mark).empty());
  // Offline is not an outage kind, so none of the three runs touched the 30 s marker.
  EXPECT_EQ(check_outage_marker(cache_.path(), "b2find", now), 30u);

  // An answer while offline (a source that needs no network) does not lift the rest either.
  core::write_outage_marker(cache_.path(), uncached_row.id, now - 30);
  // The scripted adapter never reads the offline setting, so it still answers. Even so, the marker
  // stays.
  EXPECT_EQ(run(uncached_row, {.skip_outage = true}).message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_TRUE(has_marker(uncached_row));
}

// --- query cache ---------------------------------------------------------------------------------

TEST_F(Runner, RefreshAsksAndOverwritesButKeepsTheEntryAsFallback) {
  // The entry is only 60 s old, yet `refresh` still asks.
  store_query(live_row, now - 60, records({"stored"}));
  live_script.answer = [] { return sources::SourceAnswer(records({"fresh"})); };
  auto result = run(live_row, {.refresh = true});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(live_script.calls, 1);
  // The entry's name is the query file's name without its extension.
  auto stored = read_cache_entry(cache_.path(), core::CacheKind::Queries, query_file(live_row).stem().string(),
                                 query_max_age, now);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(stored->datasets), std::vector<std::string>{"fresh"});

  // The entry written by the first refresh now stands in when the second refresh times out.
  live_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::timeout())); };
  result = run(live_row, {.refresh = true});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Stale{FailureKind::timeout()}));
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"fresh"});
}

TEST_F(Runner, AnEmptyAnswerIsStoredAndAnswersTheNextSearch) {
  // An empty list is a valid answer and is stored like any other.
  live_script.answer = [] { return sources::SourceAnswer(std::vector<Dataset>{}); };
  EXPECT_EQ(run(live_row).message.outcome.status, SourceStatus(status::Answered{}));
  // A differently cased query maps to the same key; the stored empty list answers it, so the
  // adapter is still called once in all.
  const auto again = run(live_row, {.query = "OCEAN heat"});
  EXPECT_EQ(again.message.outcome.status, SourceStatus(status::Cached{}));
  EXPECT_TRUE(again.message.outcome.datasets.empty());
  EXPECT_EQ(live_script.calls, 1);
}

TEST_F(Runner, TheKeyTellsQueriesAndLimitsApart) {
  EXPECT_EQ(run(live_row).message.outcome.status, SourceStatus(status::Answered{}));
  // The adapter receives the query as given and the per-source limit.
  EXPECT_EQ(live_script.query, "ocean heat");
  EXPECT_EQ(live_script.limit, 10u);
  struct Case {
    Options options;
    bool cached;
  };
  // Case and non-breaking or extra spaces do not change the key; a different limit or different
  // words do.
  const Case cases[] = {
      {{.query = "Ocean Heat"}, true},
      {{.query = "ocean\u00a0 heat "}, true},
      {{.query = "ocean heat", .per_source = 11}, false},
      {{.query = "ocean"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.query + " / " + std::to_string(c.options.per_source));
    const auto result = run(live_row, c.options);
    EXPECT_EQ(std::holds_alternative<status::Cached>(result.message.outcome.status), c.cached);
  }
}

TEST_F(Runner, AnEntryPastSixHoursIsAskedAgain) {
  // Exactly 21600 s old is already too old, so the cut-off is reached at six hours.
  store_query(live_row, now - 21600, records({"old"}));
  EXPECT_EQ(run(live_row).message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(live_script.calls, 1);
}

TEST_F(Runner, TheUncachedSourceNeverReadsOrWritesQueries) {
  // An entry planted under the uncached id would answer a cacheable row, but this row ignores it.
  core::write_cache_entry(cache_.path(), core::CacheKind::Queries, query_cache_name(uncached_row.id, "ocean heat", 10),
                          now, records({"planted"}));
  EXPECT_EQ(run(uncached_row).message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(live_script.calls, 1);

  live_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::status(404))); };
  const auto failed = run(uncached_row);
  EXPECT_EQ(failed.message.outcome.status, SourceStatus(status::Errored{FailureKind::status(404)}));
  EXPECT_TRUE(failed.message.outcome.datasets.empty());
  // The planted entry is still there after the answer and the failure; this row neither rewrote it
  // nor fell back to it.
  EXPECT_EQ(titles(read_cache_entry(cache_.path(), core::CacheKind::Queries,
                                    query_cache_name(uncached_row.id, "ocean heat", 10), query_max_age, now)
                       ->datasets),
            std::vector<std::string>{"planted"});
}

TEST_F(Runner, AnUnreadableEntryIsNoFallback) {
  // An entry whose value is null cannot be read as datasets, so it cannot stand in after the
  // failure.
  testing::write_test_file(query_file(live_row), R"({"stored":1800000000,"version":"0.8.0","value":null})");
  live_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::status(404))); };
  EXPECT_EQ(run(live_row).message.outcome.status, SourceStatus(status::Errored{FailureKind::status(404)}));
}

TEST_F(Runner, AnEntryOfAnotherVersionIsOnlyAFallback) {
  // An entry written under another version string, though stored at `now`, does not answer on its
  // own (the adapter is still asked) but does stand in after a failure.
  testing::write_test_file(
      query_file(live_row),
      R"({"stored":1800000000,"version":"0.7.0","value":[{"title":"old","url":"https://example.org/old"}]})");
  live_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::timeout())); };
  const auto result = run(live_row);
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Stale{FailureKind::timeout()}));
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"old"});
  EXPECT_EQ(live_script.calls, 1);
}

// --- catalogue sources ---------------------------------------------------------------------------

TEST_F(Runner, ACatalogueIsDownloadedStoredAndSearched) {
  // The whole catalogue is downloaded and stored, then searched locally for the query.
  const auto result = run(listed_row, {.query = "ocean"});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"ocean"});
  EXPECT_EQ(catalog_script.calls, 1);
  auto stored = read_cache_entry(cache_.path(), core::CacheKind::Catalogs, listed_row.id, catalog_max_age, now);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(stored->datasets), (std::vector<std::string>{"ocean", "rivers"}));
  // Catalogue rows use the catalogue cache only; no query folder is created.
  EXPECT_FALSE(std::filesystem::exists(cache_.path() / "queries"));
}

TEST_F(Runner, AFreshCatalogueAnswersWithoutADownloadEvenUnderRefresh) {
  // Three days is within the catalogue's seven-day age, and two stored titles match "ocean".
  core::write_cache_entry(cache_.path(), core::CacheKind::Catalogs, listed_row.id, now - 3 * 86400,
                          records({"ocean currents", "rivers", "ocean heat"}));
  core::write_outage_marker(cache_.path(), listed_row.id, now - 5000);
  // `refresh` does not force a download of a fresh catalogue, and `per_source` 1 cuts the two
  // matches to one.
  const auto result = run(listed_row, {.refresh = true, .query = "ocean", .per_source = 1});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(result.message.outcome.datasets.size(), 1u);
  EXPECT_EQ(catalog_script.calls, 0);
  // The 5000 s marker had expired; the catalogue answer removes it.
  EXPECT_FALSE(has_marker(listed_row));
}

TEST_F(Runner, ACatalogueOlderThanSevenDaysIsDownloadedAgain) {
  // 604800 s is exactly seven days, which is already too old, so the catalogue is downloaded
  // again.
  core::write_cache_entry(cache_.path(), core::CacheKind::Catalogs, listed_row.id, now - 604800,
                          records({"ocean old"}));
  const auto result = run(listed_row, {.query = "ocean"});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"ocean"});
  EXPECT_EQ(catalog_script.calls, 1);
}

TEST_F(Runner, AFailedDownloadFallsBackToTheStaleCopyWithoutAMarker) {
  // Nine days old, past the catalogue limit, so a download is attempted first.
  core::write_cache_entry(cache_.path(), core::CacheKind::Catalogs, listed_row.id, now - 9 * 86400,
                          records({"ocean old", "rivers old"}));
  catalog_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::unreachable("refused"))); };
  const auto result = run(listed_row, {.query = "ocean"});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Stale{FailureKind::unreachable("refused")}));
  // The search runs over the old copy: "ocean old" matches the query and "rivers old" does not.
  EXPECT_EQ(titles(result.message.outcome.datasets), std::vector<std::string>{"ocean old"});
  // Although unreachable is an outage kind, no marker is written when the old copy stands in.
  EXPECT_FALSE(has_marker(listed_row));
  auto stored = read_cache_entry(cache_.path(), core::CacheKind::Catalogs, listed_row.id, catalog_max_age, now);
  ASSERT_TRUE(stored);
  // The failed download leaves the old copy in place with its original timestamp, so it still
  // reads as stale.
  EXPECT_TRUE(stored->stale) << "the old copy stays as it was";
}

TEST_F(Runner, AFailedDownloadWithoutACopyIsErroredAndRests) {
  catalog_script.answer = [] { return sources::SourceAnswer(core::fail(FailureKind::timeout())); };
  auto result = run(listed_row, {.query = "ocean"});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Errored{FailureKind::timeout()}));
  // With no copy to fall back on, the timeout is an error and rests the source.
  EXPECT_EQ(check_outage_marker(cache_.path(), listed_row.id, now), 0u);

  // Removed so the second run is asked instead of skipped.
  std::filesystem::remove(marker(listed_row));
  catalog_script.answer = [] { return sources::SourceAnswer(std::vector<Dataset>{}); };
  result = run(listed_row, {.query = "ocean"});
  // An empty catalogue becomes a shape failure, which is not an outage kind, so no marker is
  // written.
  EXPECT_EQ(result.message.outcome.status,
            SourceStatus(status::Errored{FailureKind::shape("the catalog came back empty")}));
  EXPECT_FALSE(has_marker(listed_row));
}

TEST_F(Runner, AQueryWithoutTokensFindsNothingInTheCatalogue) {
  // A query made only of words the search does not use as tokens matches nothing, and the run
  // still ends as answered.
  const auto result = run(listed_row, {.query = "the of"});
  EXPECT_EQ(result.message.outcome.status, SourceStatus(status::Answered{}));
  EXPECT_TRUE(result.message.outcome.datasets.empty());
  EXPECT_EQ(catalog_script.calls, 1) << "the catalogue is still downloaded when due";
}

// --- the report itself ---------------------------------------------------------------------------

TEST_F(Runner, AThrowingAdapterEndsWithoutAReport) {
  // A non-memory exception from the adapter ends the job without a report; the channel just
  // closes.
  live_script.answer = []() -> sources::SourceAnswer { throw std::runtime_error("boom"); };
  auto params = std::make_shared<const SearchParams>(SearchParams{"ocean", {&uncached_row}, 10, false});
  auto channel = core::make_channel<OutcomeMessage>();
  // A default progress handle and slot 0 are enough, because no report is expected.
  SourceJob job{channel.sender, context(), params, &uncached_row, core::ProgressHandle(), 0, false, readers()};
  channel.sender.release();
  run_source(std::move(job), [] { return now; });
  OutcomeMessage message;
  EXPECT_EQ(channel.receiver.receive(message), core::Received::Disconnected);
}

TEST_F(Runner, AReportAfterTheCollectorLeftIsDroppedButTheAnswerIsStored) {
  auto params = std::make_shared<const SearchParams>(SearchParams{"ocean heat", {&live_row}, 10, false});
  auto channel = core::make_channel<OutcomeMessage>();
  SourceJob job{channel.sender, context(), params, &live_row, core::ProgressHandle(), 0, false, readers()};
  channel.sender.release();
  // The receiver is closed before the job runs, so the report has nowhere to go. The job must
  // still return.
  channel.receiver.close();
  run_source(std::move(job), [] { return now; });
  // The answer was stored even though its report was dropped.
  EXPECT_TRUE(std::filesystem::exists(query_file(live_row)));
}

}  // namespace
}  // namespace quorvane::engine
