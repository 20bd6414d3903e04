/*
 * Tests the search driver in two ways: its text helpers directly (the stage line, the per-source
 * note line, the count of missing required keys, and how a note is written), and run_search end to
 * end with an injected SourceWorker in place of real sources. The fixture points HOME at a scratch
 * folder and unsets both XDG variables, so the run's cache stays in that folder. It limits the
 * selection to three rows and captures stdout and stderr around each run. A fake worker reports
 * through its job: it advances the job's progress, then sends an OutcomeMessage tagged with the
 * job's slot. The driver turns a worker that throws into a shape failure for that source alone.
 */
#include "engine/search_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/settings.h"
#include "sources/registry.h"
#include "support/capture.h"
#include "support/env_changes.h"
#include "support/scratch_folder.h"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using testing::CaptureFd;

// Each case shows one rule. "source" is singular only for 1, while 0 and 12 take the plural. ",
// offline" follows the quoted query. The key note appears only when missing is nonzero, and its
// doctor hint names the invoked program. The query is quoted as given, commas and non-ASCII
// letters included.
TEST(StageLine, CountsQueryOfflineAndKeyNote) {
  struct Case {
    std::uint64_t runnable;
    const char* query;
    bool offline;
    std::uint64_t missing;
    const char* invoked;
    const char* line;
  };
  const Case cases[] = {
      {1, "ocean", false, 0, "quorvane", "searching 1 source for \"ocean\""},
      {12, "Ocean temp, Ärger", true, 2, "quorvane",
       "searching 12 sources for \"Ocean temp, Ärger\", offline; 2 need a key, see `quorvane doctor`"},
      {3, "q", false, 1, "qvn", "searching 3 sources for \"q\"; 1 needs a key, see `qvn doctor`"},
      {0, "q", false, 0, "quorvane", "searching 0 sources for \"q\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage_line_text(c.runnable, c.query, c.offline, c.missing, c.invoked), c.line);
  }
}

// Only the two Required rows can count; the Optional and NoKey rows never do. So empty Credentials
// give 2, setting the GitHub token leaves 1, and an empty selection gives 0.
TEST(MissingKeys, OnlyRequiredKeysThatAreNotSetCount) {
  auto row = [](sources::KeyNeed need, core::CredentialKey key) {
    sources::SourceSpec spec{};
    spec.need = need;
    spec.key = key;
    return spec;
  };
  const sources::SourceSpec rows[] = {
      row(sources::KeyNeed::Required, core::CredentialKey::FredApiKey),
      row(sources::KeyNeed::Required, core::CredentialKey::GithubToken),
      row(sources::KeyNeed::Optional, core::CredentialKey::HfToken),
      row(sources::KeyNeed::NoKey, core::CredentialKey::KaggleApiToken),
  };
  std::vector<const sources::SourceSpec*> chosen;
  for (const auto& spec : rows) chosen.push_back(&spec);

  core::Credentials none;
  EXPECT_EQ(missing_key_count(chosen, none), 2u);
  core::Credentials github;
  github.set(core::CredentialKey::GithubToken,
             core::FoundCredential{core::Token{"t"}, core::EnvOrigin{"GITHUB_TOKEN"}});
  EXPECT_EQ(missing_key_count(chosen, github), 1u);
  EXPECT_EQ(missing_key_count({}, none), 0u);
}

// The first line shows the layout: a padded id, whole milliseconds (1234567891 ns is cut to 1234),
// a right-aligned result count, then the status text. The second line shows that 123456789 s
// becomes 123456789000 ms and pushes the later columns right rather than being cut.
TEST(NoteLine, FixedColumnsThatLongValuesOverflow) {
  SourceOutcome outcome;
  outcome.spec = sources::find_source("harvard-dataverse");
  ASSERT_NE(outcome.spec, nullptr);
  outcome.elapsed = 1234567891ns;
  outcome.datasets.resize(3);
  outcome.status = status::Answered{};
  EXPECT_EQ(note_line_text(outcome), "harvard-dataverse       1234 ms    3 results  ok");

  outcome.elapsed = 123456789s;
  outcome.datasets.resize(1000);
  outcome.status = status::Errored{core::FailureKind::timeout()};
  EXPECT_EQ(note_line_text(outcome), "harvard-dataverse      123456789000 ms  1000 results  timed out");
}

// Without the event flag the text goes to standard error as is, plus a newline. With it, the text
// becomes the message of a JSON note event carrying the schema tag, with its quotes escaped.
TEST(NoteLine, BareOrAsANoteEvent) {
  {
    CaptureFd capture(2);
    write_note("id  1 ms", false);
    EXPECT_EQ(capture.text(), "id  1 ms\n");
  }
  CaptureFd capture(2);
  write_note("say \"hi\"", true);
  EXPECT_EQ(capture.text(), "{\"event\":\"note\",\"message\":\"say \\\"hi\\\"\",\"schema\":\"quorvane-events/1\"}\n");
}

// A search over three rows whose workers are given: no network, a scratch home for the cache.
class DriverWithFakeWorkers : public ::testing::Test {
 protected:
  // The tests below rely on harvard-dataverse being slot 0 and borealis slot 1. Color is off so
  // the captured text holds no escape codes.
  void SetUp() override {
    env_.set("HOME", home_.path().string()).unset("XDG_CACHE_HOME").unset("XDG_CONFIG_HOME");
    search_.query = {"ocean", "heat"};
    search_.selection.only = {"harvard-dataverse", "borealis", "dataverse-nl"};
    output_.color = core::ColorChoice::Never;
  }

  // Both descriptors are captured only while run_search runs. Each call overwrites stdout_ and
  // stderr_, so a test that runs twice sees only its latest run.
  core::Status run(SourceWorker worker) {
    CaptureFd out(1);
    CaptureFd err(2);
    core::Status status = run_search(search_, output_, std::move(worker));
    stdout_ = out.text();
    stderr_ = err.text();
    return status;
  }

  // Plays a source that answered: it advances the progress first, then sends the outcome tagged
  // with the job's slot so the driver can put it in that source's place.
  static void answer(SourceJob& job, std::vector<core::Dataset> datasets) {
    SourceOutcome outcome;
    outcome.spec = job.spec;
    outcome.status = status::Answered{};
    outcome.datasets = std::move(datasets);
    job.progress.advance();
    job.sender.send(OutcomeMessage{job.slot, std::move(outcome)});
  }

  static core::Dataset dataset(std::string title, std::string url) {
    core::Dataset d;
    d.title = std::move(title);
    d.url = std::move(url);
    return d;
  }

  testing::ScratchFolder home_;
  testing::EnvChanges env_;
  Search search_;
  core::OutputSettings output_;
  std::string stdout_;
  std::string stderr_;
};

// Slot 1, borealis, throws and is reported as a crashed adapter. Slot 0's dataset is still printed
// as entry 1 with its url and source id, and the summary counts 2 of 3 sources as answered.
TEST_F(DriverWithFakeWorkers, ACrashingReaderCostsOnlyItsSource) {
  core::Status status = run([](SourceJob job) {
    if (job.slot == 1) throw std::runtime_error("reader fault");
    if (job.slot == 0)
      answer(job, {dataset("Ocean heat content", "https://example.org/a")});
    else
      answer(job, {});
  });
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_NE(stdout_.find("1  Ocean heat content\n   https://example.org/a\n   harvard-dataverse\n"), std::string::npos)
      << stdout_;
  EXPECT_NE(stderr_.find("no answer from borealis (returned an unexpected shape: the adapter crashed)"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("1 result; 2 of 3 sources answered"), std::string::npos) << stderr_;
}

TEST_F(DriverWithFakeWorkers, EveryWorkerCrashingFailsTheSearch) {
  // When every worker throws, the search fails with the every-source-failed message and prints
  // nothing on stdout. The no-answer notice for the crashed sources is already on stderr by then.
  core::Status status = run([](SourceJob) { throw std::logic_error("always"); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "every source failed, so there is nothing to show\n"
            "  Try:   check the connection, then `quorvane search ... -v` for each source's error");
  EXPECT_EQ(stdout_, "");
  // The notices come before the failure.
  EXPECT_NE(stderr_.find("no answer from harvard-dataverse (returned an unexpected shape: the adapter crashed), "
                         "borealis (returned an unexpected shape: the adapter crashed)"),
            std::string::npos)
      << stderr_;
}

// Naming a row and also excluding it leaves nothing. The failure must come before any worker is
// called and before the stage line is written.
TEST_F(DriverWithFakeWorkers, NothingSelectedStartsNoWorker) {
  search_.selection.only = {"harvard-dataverse"};
  search_.selection.exclude = {"harvard-dataverse"};
  std::atomic<int> calls = 0;
  core::Status status = run([&](SourceJob) { ++calls; });
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with("no source is left after -s, -c and -x\n  Try:   "));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(stderr_, "") << "no stage line";
}

// Three workers each answer one dataset and limit is 1, so only one of three results is printed
// and the summary suggests -n 3. Verbose also writes each source's note line. A second run in
// Quiet mode must write no note line.
TEST_F(DriverWithFakeWorkers, NotesFollowVerbosityAndTheCutFollowsLimit) {
  output_.verbosity = core::Verbosity::Verbose;
  search_.limit = 1;
  core::Status status = run([](SourceJob job) {
    answer(job, {dataset("Ocean heat " + std::to_string(job.slot), "https://example.org/" + std::to_string(job.slot))});
  });
  ASSERT_TRUE(status.ok());
  EXPECT_NE(stderr_.find("\nborealis                   "), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("    1 results  ok\n"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("1 of 3 results; 3 of 3 sources answered; -n 3 shows all"), std::string::npos) << stderr_;
  // The absence of a second numbered entry shows that the cut to one result took place.
  EXPECT_EQ(stdout_.find("2  "), std::string::npos) << stdout_;

  output_.verbosity = core::Verbosity::Quiet;
  status = run([](SourceJob job) { answer(job, {}); });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(stderr_.find("results  ok"), std::string::npos) << stderr_;
}

}  // namespace
}  // namespace quorvane::engine
