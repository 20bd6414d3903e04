/*
 * Tests how the engine turns per-source outcomes into text and into one overall search failure.
 * Small helpers build SourceSpecs of the live, listed and STAC kinds, and SourceOutcomes holding a
 * status and a number of empty datasets, so each case states only what it needs.
 * source_status_text words each status. SearchFailure pairs a message with a hint and a display
 * text, and choose_search_failure picks such a failure, or none, from the outcomes after the
 * fan-out. run_notices, summary_line, answered_text and the emit functions build the stderr lines
 * that follow a run. The last test changes the shared startup settings to get plain status lines,
 * then puts them back.
 */
#include "engine/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "core/fetch.h"
#include "core/machine_limits.h"
#include "core/settings.h"
#include "support/capture.h"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using core::FailureKind;
using sources::SourceSpec;

// Only kind and id matter to the functions tested here: the texts name the id, and run_notices
// treats Listed and STAC rows as catalogues.
SourceSpec spec_of(sources::SourceKind kind, std::string_view id) {
  SourceSpec spec;
  spec.kind = kind;
  spec.id = id;
  return spec;
}
SourceSpec live(std::string_view id) { return spec_of(sources::kind::Live{nullptr}, id); }
SourceSpec listed(std::string_view id) { return spec_of(sources::kind::Listed{nullptr}, id); }
SourceSpec stac(std::string_view id) { return spec_of(sources::kind::Stac{}, id); }

const SourceSpec datacite = live("datacite");
const SourceSpec kaggle = live("kaggle");
const SourceSpec zenodo = live("zenodo");
const SourceSpec fred = live("fred");
const SourceSpec openml = listed("openml");
const SourceSpec earth_search = stac("earth-search");

// The datasets are default-constructed, since only their count matters to these tests.
SourceOutcome outcome(const SourceSpec& spec, SourceStatus status, std::size_t results = 0) {
  SourceOutcome o;
  o.spec = &spec;
  o.status = std::move(status);
  o.datasets.resize(results);
  return o;
}

const SourceStatus answered = status::Answered{};
const SourceStatus cached = status::Cached{};
// Each helper wraps one status alternative, so a case reads as outcome(source, status).
SourceStatus errored(FailureKind failure) { return status::Errored{std::move(failure)}; }
SourceStatus stale(FailureKind failure) { return status::Stale{std::move(failure)}; }
SourceStatus needs_key(core::CredentialKey key = core::CredentialKey::FredApiKey) { return status::NeedsKey{key}; }
// The default age of 42 and elapsed time of 20 s are the values the expected texts below assume.
SourceStatus rested(std::uint64_t age = 42) { return status::SkippedOutage{age}; }
SourceStatus running(std::chrono::nanoseconds elapsed = 20s) { return status::StillRunning{elapsed}; }

// Stale and errored statuses reuse the failure's own wording, with stale wrapping it in "stale
// cache (...)". A missing key names its environment variable. An outage age of 0 is printed as is.
TEST(SourceStatusText, EveryStatus) {
  struct Case {
    SourceStatus status;
    const char* expected;
  };
  const Case cases[] = {
      {answered, "ok"},
      {cached, "cached"},
      {stale(FailureKind::timeout()), "stale cache (timed out)"},
      {stale(FailureKind::status(503)), "stale cache (answered HTTP 503)"},
      {errored(FailureKind::timeout()), "timed out"},
      {errored(FailureKind::rate_limited()), "rate limited by the source"},
      {errored(FailureKind::offline()), "not asked (--offline)"},
      {errored(FailureKind::shape("the adapter crashed")), "returned an unexpected shape: the adapter crashed"},
      {needs_key(), "needs $FRED_API_KEY"},
      {needs_key(core::CredentialKey::HfToken), "needs $HF_TOKEN"},
      {rested(42), "skipped, outage 42 s ago"},
      {rested(0), "skipped, outage 0 s ago"},
      // Whole seconds, cut, not rounded.
      {running(20900ms), "still running after 20 s"},
      {running(999ms), "still running after 0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_status_text(c.status), c.expected) << c.expected;
}

// For every plain kind the display text is the message, a newline, two spaces, "Try:", three
// spaces and the hint, and to_error carries exactly that text. A machine limit splices the given
// note, leading space included, into its message, so an empty note just drops out. A certificate
// failure takes its hint from the caller.
TEST(SearchFailure, MessagesHintsAndDisplayText) {
  using Kind = SearchFailure::Kind;
  struct Case {
    Kind kind;
    const char* name;
    const char* message;
    const char* hint;
  };
  const Case cases[] = {
      {Kind::AllFailed, "AllFailed", "every source failed, so there is nothing to show",
       "check the connection, then `quorvane search ... -v` for each source's error"},
      {Kind::Offline, "Offline", "no source could be reached; this machine looks offline",
       "check the connection, or add --offline to search what is cached"},
      {Kind::NothingCached, "NothingCached", "nothing cached answers this query",
       "run it once without --offline, or `quorvane cache warm` while online"},
      {Kind::NothingRan, "NothingRan", "none of the chosen sources can run",
       "`quorvane sources` shows which keys are missing"},
      {Kind::Resting, "Resting", "every chosen source failed minutes ago and is resting, so none was asked",
       "name them with -s to ask anyway, or add --offline to search what is cached"},
      {Kind::NoneSelected, "NoneSelected", "no source is left after -s, -c and -x",
       "`quorvane sources` lists the ids and categories; QUORVANE_EXCLUDE counts as -x"},
  };
  for (const auto& c : cases) {
    const SearchFailure failure(c.kind);
    EXPECT_EQ(failure.debug_name(), c.name);
    EXPECT_EQ(failure.message(), c.message);
    EXPECT_EQ(failure.hint(), c.hint);
    EXPECT_EQ(failure.display(), std::string(c.message) + "\n  Try:   " + c.hint);
    EXPECT_EQ(failure.to_error().message(), failure.display());
  }
  struct MachineCase {
    core::MachineResource resource;
    const char* limit;
    const char* message;
    const char* hint;
  };
  const MachineCase machine_cases[] = {
      {core::MachineResource::Memory, " (ulimit -v 300000)",
       "this machine ran out of memory (ulimit -v 300000), so no source could answer",
       "close other programs or raise the limit on memory (ulimit -v), then run the command again"},
      {core::MachineResource::Memory, "", "this machine ran out of memory, so no source could answer",
       "close other programs or raise the limit on memory (ulimit -v), then run the command again"},
      {core::MachineResource::Descriptors, " (ulimit -n 64)",
       "this machine ran out of open files (ulimit -n 64), so no source could answer",
       "close other programs or raise the limit on open files (ulimit -n), then run the command again"},
      {core::MachineResource::Threads, " (ulimit -u 40)",
       "this machine would not start the threads that ask the sources (ulimit -u 40), so none answered",
       "end some programs or raise the limit on processes (ulimit -u), then run the command again"},
  };
  for (const auto& c : machine_cases) {
    const SearchFailure failure = SearchFailure::machine_limit(c.resource, c.limit);
    EXPECT_EQ(failure.debug_name(), "MachineLimit");
    EXPECT_EQ(failure.message(), c.message);
    EXPECT_EQ(failure.hint(), c.hint);
    EXPECT_EQ(failure.to_error().message(), std::string(c.message) + "\n  Try:   " + c.hint);
  }
  const SearchFailure certificate = SearchFailure::certificate("set SSL_CERT_FILE to a bundle");
  EXPECT_EQ(certificate.debug_name(), "Certificate");
  EXPECT_EQ(certificate.display(),
            "no source's certificate could be verified, so none answered\n  Try:   set SSL_CERT_FILE to a bundle");
}

// The cases trace the order of choice. Any answered, cached or stale outcome means no failure,
// even if it found no results. If no source was asked, a resting one gives Resting (even offline)
// and otherwise NothingRan. Offline with nothing cached gives NothingCached. Needing a key or
// resting does not count as asked. Among the asked sources, all unreachable gives Offline, all
// certificate failures give Certificate, and all memory, descriptor or thread failures give
// MachineLimit. A mix, a source still running, or timeouts give AllFailed.
TEST(SearchFailure, ChoiceAfterTheFanOut) {
  using Kind = SearchFailure::Kind;
  const auto unreachable = [] { return errored(FailureKind::unreachable("could not resolve host")); };
  const auto bad_certificate = [] { return errored(FailureKind::certificate("unknown issuer")); };
  const auto no_memory = [] { return errored(core::out_of_memory("while sending the request")); };
  struct Case {
    const char* what;
    std::vector<SourceOutcome> outcomes;
    bool offline;
    std::optional<Kind> expected;
  };
  Case cases[] = {
      {"every source needs a key", {outcome(fred, needs_key()), outcome(kaggle, needs_key())}, false, Kind::NothingRan},
      {"one resting, the others need keys",
       {outcome(fred, needs_key()), outcome(zenodo, rested())},
       false,
       Kind::Resting},
      {"resting wins over offline", {outcome(zenodo, rested())}, true, Kind::Resting},
      {"offline with nothing cached",
       {outcome(zenodo, errored(FailureKind::offline())), outcome(fred, needs_key())},
       true,
       Kind::NothingCached},
      {"every asked source unreachable",
       {outcome(zenodo, unreachable()), outcome(fred, needs_key()), outcome(kaggle, unreachable())},
       false,
       Kind::Offline},
      {"every asked source failed on its certificate",
       {outcome(zenodo, bad_certificate()), outcome(kaggle, rested())},
       false,
       Kind::Certificate},
      {"unreachable and certificate mixed",
       {outcome(zenodo, unreachable()), outcome(kaggle, bad_certificate())},
       false,
       Kind::AllFailed},
      {"a source still running is not unreachable",
       {outcome(zenodo, unreachable()), outcome(kaggle, running())},
       false,
       Kind::AllFailed},
      {"every source timed out", {outcome(zenodo, errored(FailureKind::timeout()))}, false, Kind::AllFailed},
      {"every asked source ran out of memory",
       {outcome(zenodo, no_memory()), outcome(kaggle, no_memory())},
       false,
       Kind::MachineLimit},
      {"out of memory, the others not asked",
       {outcome(fred, needs_key()), outcome(zenodo, no_memory()), outcome(kaggle, rested())},
       false,
       Kind::MachineLimit},
      {"out of memory beside an ordinary unreachable source",
       {outcome(zenodo, no_memory()), outcome(kaggle, unreachable())},
       false,
       Kind::AllFailed},
      {"out of memory beside a certificate failure",
       {outcome(zenodo, bad_certificate()), outcome(kaggle, no_memory())},
       false,
       Kind::AllFailed},
      {"out of memory beside a source still running",
       {outcome(zenodo, no_memory()), outcome(kaggle, running())},
       false,
       Kind::AllFailed},
      {"descriptors and threads refused",
       {outcome(zenodo, errored(core::descriptors_refused(EMFILE))),
        outcome(kaggle, errored(core::thread_refused("the thread that looks up the host's address")))},
       false,
       Kind::MachineLimit},
      {"one answer beside sources out of memory",
       {outcome(zenodo, no_memory()), outcome(kaggle, answered)},
       false,
       std::nullopt},
      {"one answer with no results is enough",
       {outcome(zenodo, unreachable()), outcome(kaggle, answered)},
       false,
       std::nullopt},
      {"a cached answer counts", {outcome(zenodo, cached), outcome(kaggle, running())}, true, std::nullopt},
      {"a stale answer counts", {outcome(zenodo, stale(FailureKind::timeout()))}, false, std::nullopt},
  };
  // Only the kind is compared here; each kind's wording is covered by the test above.
  for (auto& c : cases) {
    const auto failure = choose_search_failure(c.outcomes, c.offline);
    ASSERT_EQ(failure.has_value(), c.expected.has_value()) << c.what;
    if (failure) {
      EXPECT_EQ(failure->kind(), *c.expected) << c.what;
    }
  }
}

// The failure chosen from the outcomes carries core::certificate_hint() as its hint, not the
// failure's own detail.
TEST(SearchFailure, CertificateCarriesTheStoreHint) {
  const std::vector<SourceOutcome> outcomes{outcome(zenodo, errored(FailureKind::certificate("expired")))};
  const auto failure = choose_search_failure(outcomes, false);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->hint(), core::certificate_hint());
}

// The first source that failed says what ran short; the limit is the one this process runs under.
TEST(SearchFailure, MachineLimitNamesWhatRanShort) {
  struct Case {
    const char* what;
    std::vector<SourceOutcome> outcomes;
    core::MachineResource resource;
  };
  Case cases[] = {
      {"memory",
       {outcome(fred, needs_key()), outcome(zenodo, errored(core::out_of_memory("while reading the answer")))},
       core::MachineResource::Memory},
      // A socket without buffers lacks memory, not descriptors.
      {"no buffers for a socket",
       {outcome(zenodo, errored(core::descriptors_refused(ENOBUFS)))},
       core::MachineResource::Memory},
      {"descriptors",
       {outcome(zenodo, errored(core::descriptors_refused(EMFILE))), outcome(kaggle, errored(core::out_of_memory()))},
       core::MachineResource::Descriptors},
      {"threads", {outcome(zenodo, errored(core::thread_refused("a worker")))}, core::MachineResource::Threads},
  };
  for (auto& c : cases) {
    const auto failure = choose_search_failure(c.outcomes, false);
    ASSERT_TRUE(failure) << c.what;
    // The expected text is built from core::limit_note for this process, so the test holds
    // whatever the actual limits are.
    const SearchFailure want = SearchFailure::machine_limit(c.resource, core::limit_note(c.resource));
    EXPECT_EQ(failure->display(), want.display()) << c.what;
  }
  // The limit on open files is always set, so its note is always there to name.
  const std::vector<SourceOutcome> descriptors{outcome(zenodo, errored(core::descriptors_refused(EMFILE)))};
  EXPECT_NE(choose_search_failure(descriptors, false)->message().find("(ulimit -n "), std::string::npos);
}

// Failures that follow asking the sources (AllFailed, Offline, Certificate, NothingCached) are
// printed after the no-answer notices. NothingRan, Resting and NoneSelected, where no source was
// asked, are not.
TEST(SearchFailure, NoticesComeFirstOnlyWhenSourcesWereAsked) {
  using Kind = SearchFailure::Kind;
  EXPECT_TRUE(failure_follows_notices(SearchFailure(Kind::AllFailed)));
  EXPECT_TRUE(failure_follows_notices(SearchFailure(Kind::Offline)));
  EXPECT_TRUE(failure_follows_notices(SearchFailure::certificate("hint")));
  EXPECT_TRUE(failure_follows_notices(SearchFailure(Kind::NothingCached)));
  EXPECT_FALSE(failure_follows_notices(SearchFailure(Kind::NothingRan)));
  EXPECT_FALSE(failure_follows_notices(SearchFailure(Kind::Resting)));
  EXPECT_FALSE(failure_follows_notices(SearchFailure(Kind::NoneSelected)));
}

// Answered, cached, stale, key-missing and resting outcomes add no notice. Failed or still-running
// live sources, and failed catalogues, join one "no answer from" line in outcome order. Sources
// that were offline-errored fold into a counted line. Still-running Listed or STAC catalogues get
// the cache warm hint, in singular or plural. When all three kinds appear, they come in that fixed
// order whatever the order of the outcomes.
TEST(RunNotices, NoAnswerOfflineAndCataloguesStillDownloading) {
  using Texts = std::vector<std::string>;
  const auto offline = [] { return errored(FailureKind::offline()); };
  struct Case {
    const char* what;
    std::vector<SourceOutcome> outcomes;
    Texts expected;
  };
  Case cases[] = {
      {"answers, keys and rests never show",
       {outcome(datacite, answered), outcome(zenodo, cached), outcome(kaggle, stale(FailureKind::timeout())),
        outcome(fred, needs_key()), outcome(openml, rested())},
       {}},
      {"failed and still-running live sources in order",
       {outcome(datacite, errored(FailureKind::timeout())), outcome(zenodo, answered), outcome(kaggle, running())},
       {"no answer from datacite (timed out), kaggle (still running after 20 s)"}},
      {"a crashed worker",
       {outcome(zenodo, errored(FailureKind::shape("the adapter crashed")))},
       {"no answer from zenodo (returned an unexpected shape: the adapter crashed)"}},
      {"three live sources with nothing cached offline",
       {outcome(datacite, offline()), outcome(zenodo, offline()), outcome(kaggle, offline())},
       {"3 sources had nothing cached (--offline)"}},
      {"one with nothing cached", {outcome(datacite, offline())}, {"1 source had nothing cached (--offline)"}},
      {"one catalogue still downloading",
       {outcome(openml, running())},
       {"openml was still downloading its catalog; `quorvane cache warm` fetches it once"}},
      {"two catalogues still downloading",
       {outcome(openml, running()), outcome(earth_search, running(21s))},
       {"openml, earth-search were still downloading their catalogs; `quorvane cache warm` fetches them once"}},
      {"a failed catalogue is a plain no-answer",
       {outcome(openml, errored(FailureKind::status(503)))},
       {"no answer from openml (answered HTTP 503)"}},
      {"all three, in their order",
       {outcome(openml, running()), outcome(datacite, offline()), outcome(kaggle, running(5s))},
       {"no answer from kaggle (still running after 5 s)", "1 source had nothing cached (--offline)",
        "openml was still downloading its catalog; `quorvane cache warm` fetches it once"}},
  };
  for (auto& c : cases) EXPECT_EQ(run_notices(c.outcomes), c.expected) << c.what;
}

// twelve holds 9 answered and 3 timed-out sources, which are the 12 asked, plus two sources never
// asked. The "-n total shows all" hint appears only when shown is below total, 20 of 57 here. One
// result is singular. Zero results turn the line into a no-match message with success set to
// false.
TEST(SummaryLine, ResultsAndAnsweredCounts) {
  std::vector<SourceOutcome> twelve;
  for (int i = 0; i < 9; ++i) twelve.push_back(outcome(zenodo, answered));
  for (int i = 0; i < 3; ++i) twelve.push_back(outcome(kaggle, errored(FailureKind::timeout())));
  // Sources that were not asked count in neither number.
  twelve.push_back(outcome(fred, needs_key()));
  twelve.push_back(outcome(datacite, rested()));
  const std::vector<SourceOutcome> one{outcome(zenodo, cached)};

  struct Case {
    const std::vector<SourceOutcome>* outcomes;
    std::uint64_t shown;
    std::uint64_t total;
    bool success;
    const char* text;
  };
  const Case cases[] = {
      {&twelve, 20, 57, true, "20 of 57 results; 9 of 12 sources answered; -n 57 shows all"},
      {&twelve, 5, 5, true, "5 results; 9 of 12 sources answered"},
      {&twelve, 7, 7, true, "7 results; 9 of 12 sources answered"},
      {&one, 1, 1, true, "1 result; 1 of 1 source answered"},
      {&one, 0, 0, false, "no datasets matched \"sea ice\"; 1 of 1 source answered"},
  };
  for (const auto& c : cases) {
    const SummaryLine line = summary_line("sea ice", *c.outcomes, c.shown, c.total);
    EXPECT_EQ(line.success, c.success) << c.text;
    EXPECT_EQ(line.text, c.text);
  }
  // A stale answer counts as answered, while a still-running source counts only as asked: 1 of 2.
  EXPECT_EQ(answered_text({outcome(zenodo, stale(FailureKind::timeout())), outcome(kaggle, running())}),
            "1 of 2 sources answered");
}

// The settings object is shared, so the three fields changed here are saved first and restored
// once the capture ends. Status lines with unicode and color off give the plain "  ! " and "  + "
// prefixes expected below.
TEST(SummaryLine, NoticesAndTheLineReachStandardErrorAsEvents) {
  core::Settings& settings = core::settings_for_startup();
  const core::ProgressMode mode = settings.progress_mode;
  const bool unicode = settings.unicode_symbols;
  const bool color = settings.stderr_color;
  settings.progress_mode = core::ProgressMode::StatusLines;
  settings.unicode_symbols = false;
  settings.stderr_color = false;

  const std::vector<SourceOutcome> outcomes{outcome(zenodo, answered, 1),
                                            outcome(kaggle, errored(FailureKind::timeout()))};
  std::string text;
  {
    testing::CaptureFd capture(2);
    // run_summary writes the outcomes' notices. Each emit_summary then writes a summary line,
    // marked "+" when results were shown and "!" when nothing matched.
    run_summary(outcomes);
    emit_summary("sea ice", outcomes, 1, 1);
    emit_summary("sea ice", outcomes, 0, 0);
    text = capture.text();
  }
  settings.progress_mode = mode;
  settings.unicode_symbols = unicode;
  settings.stderr_color = color;
  EXPECT_EQ(text,
            "  ! no answer from kaggle (timed out)\n"
            "  + 1 result; 1 of 2 sources answered\n"
            "  ! no datasets matched \"sea ice\"; 1 of 2 sources answered\n");
}

}  // namespace
}  // namespace quorvane::engine
