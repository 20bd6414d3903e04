/*
 * Exercises run_sources, which hands each selected source to a worker job through a spawner,
 * gathers the OutcomeMessage replies by slot and returns them in selection order once all have
 * answered or the deadline passes. Each test passes its own job function in place of real source
 * runs, and several pass a RationedThreads spawner that refuses threads past a limit. The checks
 * cover ordering, the state each job shares, workers that throw or stay silent, the deadline
 * turning missing answers into StillRunning, stray and repeated slots, sources queued behind too
 * few threads, and a keyed source reporting NeedsKey without taking a worker.
 */
#include "engine/fanout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "core/machine_limits.h"
#include "sources/registry.h"
#include "support/gate.h"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;

using testing::Gate;

// Selects the first count registry rows, fewer when the registry is shorter, under a fixed query.
std::shared_ptr<const SearchParams> params_with(std::size_t count) {
  auto params = std::make_shared<SearchParams>();
  params->query = "ocean";
  auto rows = sources::source_registry();
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) params->sources.push_back(&rows[i]);
  return params;
}

// A default-built context; the tests only compare its pointer or rely on it carrying nothing.
std::shared_ptr<const core::RunContext> context() { return std::make_shared<core::RunContext>(); }

// The outcomes of a run in which the system started at least one worker.
template <class... Args>
std::vector<SourceOutcome> collect(Args&&... args) {
  // Forwards every argument so tests can add the optional spawner.
  Outcomes ran = run_sources(std::forward<Args>(args)...);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error().message());
  return ran.ok() ? std::move(ran).value() : std::vector<SourceOutcome>{};
}

// Reports one dataset titled after the slot, after a delay that makes later slots answer first.
void answer(SourceJob job) {
  // Slot 0 sleeps 20 ms, slot 3 only 5 ms, so with four sources replies arrive in reverse slot
  // order and any ordered result proves placing by slot, not by arrival.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * (4 - static_cast<int>(job.slot))));
  SourceOutcome outcome;
  outcome.spec = job.spec;
  outcome.elapsed = 7ms;
  outcome.status = status::Answered{};
  core::Dataset dataset;
  dataset.title = "slot " + std::to_string(job.slot);
  outcome.datasets.push_back(std::move(dataset));
  // Ticks progress, then sends the outcome tagged with its slot, which is what run_sources places
  // it by.
  job.progress.advance();
  job.sender.send(OutcomeMessage{job.slot, std::move(outcome)});
}

TEST(RunSources, OutcomesComeBackInSelectionOrderAsSoonAsAllAnswered) {
  auto params = params_with(4);
  auto start = std::chrono::steady_clock::now();
  // The 20 s deadline is far above the roughly 20 ms of work; the 5 s bound shows the run returns
  // once all have answered rather than at the deadline.
  auto outcomes = collect(context(), false, params, core::ProgressHandle(), 20s, answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(outcomes[slot].spec, params->sources[slot]);
    EXPECT_EQ(outcomes[slot].status, SourceStatus(status::Answered{}));
    EXPECT_EQ(outcomes[slot].elapsed, 7ms) << "the worker's own measure is kept";
    ASSERT_EQ(outcomes[slot].datasets.size(), 1u);
    EXPECT_EQ(outcomes[slot].datasets[0].title, "slot " + std::to_string(slot));
  }
}

TEST(RunSources, EveryJobCarriesItsSlotRowRefreshAndSharedState) {
  auto params = params_with(3);
  auto run = context();
  std::mutex mutex;
  std::vector<std::uint64_t> seen;
  // The refresh flag is true here; the checks run under a mutex because jobs run on separate
  // threads.
  auto outcomes = collect(run, true, params, core::ProgressHandle(), std::nullopt, [&](SourceJob job) {
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(job.refresh);
      EXPECT_EQ(job.context.get(), run.get());
      EXPECT_EQ(job.params.get(), params.get());
      EXPECT_EQ(job.spec, params->sources[job.slot]);
      seen.push_back(job.slot);
    }
    answer(std::move(job));
  });
  // Jobs start in any order, so the sorted slots must be each of 0, 1, 2 exactly once.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(outcomes.size(), 3u);
}

TEST(RunSources, NoSourceStartsNothing) {
  std::atomic<int> calls = 0;
  // With no sources the run still succeeds, returns nothing and never calls the job.
  auto outcomes = collect(context(), false, params_with(0), core::ProgressHandle(), 1s, [&](SourceJob) { ++calls; });
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(calls.load(), 0);
}

TEST(RunSources, WorkersThatEndWithoutAnsweringAreReportedAsCrashed) {
  // One throws, one returns without a word; the others answer, so the wait ends on disconnection.
  auto params = params_with(4);
  // Slots 1 and 2 both end without an answer and both read as the crashed-adapter failure, while
  // the 20 s deadline is never reached.
  auto outcomes = collect(context(), false, params, core::ProgressHandle(), 20s, [](SourceJob job) {
    if (job.slot == 1) throw std::runtime_error("reader fault");
    if (job.slot == 2) return;
    answer(std::move(job));
  });
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t slot : {1u, 2u}) {
    const auto* errored = std::get_if<status::Errored>(&outcomes[slot].status);
    ASSERT_NE(errored, nullptr) << slot;
    EXPECT_EQ(errored->failure.display(), "returned an unexpected shape: the adapter crashed");
    EXPECT_TRUE(outcomes[slot].datasets.empty());
    EXPECT_EQ(outcomes[slot].spec, params->sources[slot]);
  }
  EXPECT_EQ(outcomes[0].status, SourceStatus(status::Answered{}));
  EXPECT_EQ(outcomes[3].status, SourceStatus(status::Answered{}));
}

TEST(RunSources, LateSourcesAreStillRunningAndTheirWorkersRunOn) {
  auto params = params_with(3);
  // The gate holds slot 1 past the 1 s deadline; watched tracks whether the search parameters
  // outlive the run.
  auto gate = std::make_shared<Gate>();
  std::weak_ptr<const SearchParams> watched = params;
  std::atomic<bool> late_send_failed = false;
  auto start = std::chrono::steady_clock::now();
  auto outcomes =
      collect(context(), false, params, core::ProgressHandle(), 1s, [gate, &late_send_failed](SourceJob job) {
        if (job.slot == 0) throw std::runtime_error("dies early");
        if (job.slot == 1) {
          gate->wait();
          // The abandoned worker still holds the search's parameters after the search returned.
          EXPECT_EQ(job.params->query, "ocean");
          SourceOutcome late;
          late.spec = job.spec;
          // A send after the deadline returns false, recorded for the check at the end.
          late_send_failed = !job.sender.send(OutcomeMessage{job.slot, std::move(late)});
          gate->finished();
          return;
        }
        answer(std::move(job));
      });
  auto waited = std::chrono::steady_clock::now() - start;
  // Slots 0 and 1 never answer in time, so the run lasts the whole deadline.
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 5s);
  ASSERT_EQ(outcomes.size(), 3u);
  // Whether it died or is still at work, no answer by the deadline reads the same.
  for (std::size_t slot : {0u, 1u}) {
    const auto* running = std::get_if<status::StillRunning>(&outcomes[slot].status);
    ASSERT_NE(running, nullptr) << slot;
    // StillRunning carries the time waited, and the same value is copied into the outcome's
    // elapsed.
    EXPECT_GE(running->elapsed, 1s);
    EXPECT_EQ(outcomes[slot].elapsed, running->elapsed);
    EXPECT_TRUE(outcomes[slot].datasets.empty());
  }
  EXPECT_EQ(outcomes[2].status, SourceStatus(status::Answered{}));

  // Once the test drops its reference, only the blocked worker's job keeps the parameters alive.
  params.reset();
  EXPECT_FALSE(watched.expired()) << "the abandoned worker keeps its reference";
  gate->open();
  // Waiting for the late worker keeps late_send_failed, captured by reference, alive until it is
  // written.
  gate->await_finished(1);
  EXPECT_TRUE(late_send_failed.load()) << "nobody listens after the deadline";
}

TEST(RunSources, WithoutDeadlineEverySourceIsAwaited) {
  auto params = params_with(2);
  auto outcomes = collect(context(), false, params, core::ProgressHandle(), std::nullopt, [](SourceJob job) {
    // 1200 ms would outlast a 1 s deadline; with none, both sources still answer.
    if (job.slot == 0) std::this_thread::sleep_for(1200ms);
    answer(std::move(job));
  });
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.status, SourceStatus(status::Answered{}));
}

TEST(RunSources, AStraySlotIsDroppedAndARepeatReplacesTheEarlierAnswer) {
  auto params = params_with(2);
  auto outcomes = collect(context(), false, params, core::ProgressHandle(), 20s, [](SourceJob job) {
    SourceOutcome stray;
    stray.spec = job.spec;
    // Slot 99 is outside the two selected sources and is dropped without effect on the result.
    job.sender.send(OutcomeMessage{99, std::move(stray)});
    if (job.slot == 0) {
      SourceOutcome first;
      first.spec = job.spec;
      first.status = status::Errored{core::FailureKind::timeout()};
      // Slot 0 first sends Errored, then answer sends Answered; the later message replaces the
      // earlier.
      job.sender.send(OutcomeMessage{0, std::move(first)});
    } else {
      std::this_thread::sleep_for(300ms);
    }
    answer(std::move(job));
  });
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].status, SourceStatus(status::Answered{}));
  EXPECT_EQ(outcomes[1].status, SourceStatus(status::Answered{}));
}

// --- threads the system refuses ---------------------------------------------------------------

// Lets `allowed` threads start and refuses the rest, as a process at its limit on threads does;
// counts the threads that have ended, so that a test outlives every thread it started.
struct RationedThreads {
  // Threads are granted while started stays below allowed; ended counts those that have finished.
  explicit RationedThreads(std::size_t limit) : allowed(limit) {}
  std::size_t allowed;
  std::atomic<std::size_t> started = 0;
  std::shared_ptr<Gate> ended = std::make_shared<Gate>();

  Spawner spawner() {
    return [this](std::function<void()> work) {
      // Returning false is how a refused thread is reported to run_sources.
      if (started.load() >= allowed) return false;
      ++started;
      return spawn_detached([work = std::move(work), ended = ended]() mutable {
        work();
        // Releasing work before signalling means the job's captured state is let go before the
        // test hears the thread ended.
        work = nullptr;
        ended->finished();
      });
    };
  }
  // Waits for one ended signal per thread that was granted.
  void await_ended() { ended->await_finished(static_cast<int>(started.load())); }
};

TEST(RunSources, SourcesBeyondTheThreadsTheSystemGivesWaitForAWorkerAndAreAllAsked) {
  // With eight sources, one and three threads leave sources queued, while eight gives each its
  // own.
  for (std::size_t allowed : {1u, 3u, 8u}) {
    SCOPED_TRACE(allowed);
    RationedThreads threads(allowed);
    auto params = params_with(8);
    std::atomic<int> asked = 0;
    auto outcomes = collect(
        context(), false, params, core::ProgressHandle(), 20s,
        [&](SourceJob job) {
          ++asked;
          answer(std::move(job));
        },
        threads.spawner());
    // Waiting for every granted thread to end makes the asked count final.
    threads.await_ended();
    EXPECT_EQ(asked.load(), 8);
    // No more threads than allowed ever start, so each worker takes several sources in turn.
    EXPECT_LE(threads.started.load(), allowed);
    ASSERT_EQ(outcomes.size(), 8u);
    for (std::size_t slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(outcomes[slot].status, SourceStatus(status::Answered{})) << slot;
      EXPECT_EQ(outcomes[slot].spec, params->sources[slot]);
    }
  }
}

TEST(RunSources, AWorkerGoesOnWithTheNextSourceAfterOneThatThrew) {
  RationedThreads threads(1);
  auto outcomes = collect(
      context(), false, params_with(3), core::ProgressHandle(), 20s,
      [](SourceJob job) {
        // The single worker's first source throws; it must still take slots 1 and 2 afterwards.
        if (job.slot == 0) throw std::runtime_error("reader fault");
        answer(std::move(job));
      },
      threads.spawner());
  threads.await_ended();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].status, SourceStatus(status::Errored{core::FailureKind::shape("the adapter crashed")}));
  EXPECT_EQ(outcomes[1].status, SourceStatus(status::Answered{}));
  EXPECT_EQ(outcomes[2].status, SourceStatus(status::Answered{}));
}

TEST(RunSources, NoThreadAtAllIsARunErrorAndNoSourceIsAsked) {
  RationedThreads threads(0);
  std::atomic<int> asked = 0;
  auto params = params_with(4);
  std::weak_ptr<const SearchParams> watched = params;
  Outcomes ran = run_sources(
      context(), false, std::move(params), core::ProgressHandle(), 20s, [&](SourceJob) { ++asked; }, threads.spawner());
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().message(),
            "no source could be asked: the system refused to start a thread\n  Try:   end some programs or raise "
            "the limit on processes (ulimit -u), then run the command again");
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(watched.expired()) << "the jobs that never ran let go of the search";
}

TEST(RunSources, SourcesStillWaitingForAWorkerAtTheDeadlineWereNotAskedAndNeverStart) {
  RationedThreads threads(1);
  auto gate = std::make_shared<Gate>();
  std::atomic<int> asked = 0;
  // One worker blocked on the gate past the 1 s deadline; slots 1 and 2 stay queued behind it.
  auto outcomes = collect(
      context(), false, params_with(3), core::ProgressHandle(), 1s,
      [&asked, gate](SourceJob job) {
        ++asked;
        gate->wait();
        answer(std::move(job));
      },
      threads.spawner());
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<status::StillRunning>(outcomes[0].status)) << "the one a worker took";
  for (std::size_t slot : {1u, 2u}) {
    SCOPED_TRACE(slot);
    // Never started, so neither running nor downloading: this machine ran one at a time.
    const auto* errored = std::get_if<status::Errored>(&outcomes[slot].status);
    ASSERT_NE(errored, nullptr);
    EXPECT_EQ(errored->failure.kind(), core::FailureKind::Kind::Machine);
    EXPECT_EQ(errored->failure.resource(), core::MachineResource::Threads);
    // The text names how many sources ran at once, here 1, followed by the threads limit note.
    EXPECT_EQ(errored->failure.text(),
              "not asked: this machine ran 1 source at once" + core::limit_note(core::MachineResource::Threads));
  }
  // Opening the gate lets the held worker finish; asked staying at 1 shows queued jobs are dropped
  // rather than started late.
  gate->open();
  threads.await_ended();
  EXPECT_EQ(asked.load(), 1) << "nobody waits for the others any more";
}

TEST(RunSources, ASourceWhoseKeyIsMissingSaysSoWhateverTheQueue) {
  // One worker, held by the first source past the deadline: the keyed source behind it in the queue
  // still says what it lacks, and takes no turn of the worker.
  RationedThreads threads(1);
  auto gate = std::make_shared<Gate>();
  auto params = std::make_shared<SearchParams>();
  params->query = "ocean";
  const auto* datacite = sources::find_source("datacite");
  const auto* fred = sources::find_source("fred");
  ASSERT_NE(datacite, nullptr);
  ASSERT_NE(fred, nullptr);
  // datacite comes first and takes the only worker; fred waits behind it.
  params->sources = {datacite, fred};
  std::atomic<int> asked = 0;
  auto outcomes = collect(
      context(), false, params, core::ProgressHandle(), 1s,
      [&asked, gate](SourceJob job) {
        ++asked;
        gate->wait();
        answer(std::move(job));
      },
      threads.spawner());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<status::StillRunning>(outcomes[0].status));
  // Under the default-built context fred reports NeedsKey for its API key straight away, without a
  // worker, while datacite is still running.
  EXPECT_EQ(outcomes[1].status, SourceStatus(status::NeedsKey{core::CredentialKey::FredApiKey}));
  EXPECT_EQ(outcomes[1].spec, fred);
  gate->open();
  threads.await_ended();
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace
}  // namespace quorvane::engine
