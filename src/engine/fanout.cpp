/*
 * Asks each chosen source on worker threads and gathers the outcomes into slots indexed by the
 * source's position. A source that lacks its required key is answered at once and never queued.
 * Each task marks its slot taken, then runs the worker, which reports over one shared channel. The
 * collector waits until every slot is filled, the channel disconnects or the deadline passes. It
 * then closes the receiver, raises the stop flag and fills each empty slot: a never-asked machine
 * error if its task was not taken before the deadline, else StillRunning or a crashed adapter.
 */
#include "engine/fanout.h"

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "core/channel.h"
#include "core/failure.h"
#include "core/machine_limits.h"

namespace quorvane::engine {

namespace {

// With at_deadline the worker is still running and gets the run's elapsed time; otherwise the
// channel disconnected, so the worker ended without reporting.
SourceOutcome empty_outcome(const sources::SourceSpec* spec, std::chrono::nanoseconds elapsed, bool at_deadline) {
  SourceOutcome outcome;
  outcome.spec = spec;
  outcome.elapsed = elapsed;
  if (at_deadline) {
    outcome.status = status::StillRunning{elapsed};
  } else {
    outcome.status = status::Errored{core::FailureKind::shape("the adapter crashed")};
  }
  return outcome;
}

// A source still waiting for a worker at the deadline was never asked: this machine's limit, which
// ran only so many sources at once, kept it waiting.
SourceOutcome queued_outcome(const sources::SourceSpec* spec, const WorkersStarted& started) {
  SourceOutcome outcome;
  outcome.spec = spec;
  // When no named resource bounded the worker count, the limit is reported as threads.
  const core::MachineResource resource = started.bound.value_or(core::MachineResource::Threads);
  // With started.threads 1 the message reads "ran 1 source at once", otherwise the plural.
  outcome.status = status::Errored{core::FailureKind::machine(
      resource, fmt::format("not asked: this machine ran {} {} at once{}", started.threads,
                            started.threads == 1 ? "source" : "sources", core::limit_note(resource)))};
  return outcome;
}

}  // namespace

core::Error no_worker_error() {
  // A refusal for lack of memory gets its own message with the limit note; any other cause gets
  // the generic one.
  const core::MachineResource cause = refused_thread_cause();
  if (cause == core::MachineResource::Memory) {
    return core::Error(
        fmt::format("no source could be asked: this machine ran out of memory for a thread{}\n  Try:   {}",
                    core::limit_note(cause), core::machine_hint(cause)));
  }
  return core::Error(fmt::format("no source could be asked: the system refused to start a thread\n  Try:   {}",
                                 core::machine_hint(cause)));
}

Outcomes run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                     std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                     std::optional<std::chrono::seconds> deadline) {
  return run_sources(std::move(context), refresh, std::move(params), progress, deadline,
                     [](SourceJob job) { run_source(std::move(job)); });
}

Outcomes run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                     std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                     std::optional<std::chrono::seconds> deadline, SourceWorker worker, const Spawner& spawn) {
  using Clock = std::chrono::steady_clock;
  const std::size_t count = params->sources.size();
  // No sources: an empty list, without a channel or threads.
  if (count == 0) return std::vector<SourceOutcome>{};

  const Clock::time_point start = Clock::now();
  auto channel = core::make_channel<OutcomeMessage>();
  // Shared so that every task, and any abandoned worker, holds the same worker alive after return.
  auto shared_worker = std::make_shared<const SourceWorker>(std::move(worker));

  // Without a deadline the give-up time is the clock's maximum, which never arrives.
  const Clock::time_point until = deadline ? start + *deadline : Clock::time_point::max();
  std::vector<std::optional<SourceOutcome>> slots(count);
  // Counts slots still empty; each NeedsKey answer is subtracted below.
  std::size_t awaited = count;
  // Which sources a worker has taken up; those still queued at the deadline were never asked.
  auto taken = std::make_shared<std::vector<std::atomic<bool>>>(count);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    // A source whose required key is not set says so whatever the queue: no request is needed to know.
    if (lacks_required_key(context->credentials, *params->sources[slot])) {
      SourceOutcome outcome;
      outcome.spec = params->sources[slot];
      outcome.status = status::NeedsKey{*params->sources[slot]->key};
      slots[slot] = std::move(outcome);
      --awaited;
      continue;
    }
    SourceJob job;
    job.sender = channel.sender;
    job.context = context;
    job.params = params;
    job.spec = params->sources[slot];
    job.progress = progress;
    job.slot = slot;
    job.refresh = refresh;
    job.give_up = until;
    // The task captures shared pointers by value, so it can run after run_sources has returned.
    tasks.emplace_back([shared_worker, taken, job = std::move(job)]() mutable {
      (*taken)[job.slot].store(true, std::memory_order_release);
      (*shared_worker)(std::move(job));
    });
  }
  // Only the tasks' senders are left, so the channel disconnects once every task has ended.
  channel.sender.release();
  // Sources still waiting for a worker at the deadline are not started.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Every source may lack its key, leaving no task; zero threads is then no failure.
  const bool any_task = !tasks.empty();
  const WorkersStarted started = run_on_workers(std::move(tasks), spawn, stop);
  // One started thread is enough: the remaining tasks wait for it.
  if (any_task && started.threads == 0) return core::fail(no_worker_error());

  bool at_deadline = false;
  while (awaited > 0) {
    OutcomeMessage message;
    core::Received received =
        deadline ? channel.receiver.receive_until(message, until) : channel.receiver.receive(message);
    if (received == core::Received::Timeout) {
      at_deadline = true;
      break;
    }
    // Every task has ended; its empty slots become crashed adapters below.
    if (received == core::Received::Disconnected) break;
    if (message.slot >= count) continue;
    // Only the first answer for a slot lowers awaited; a repeat replaces the outcome without
    // counting twice.
    if (!slots[message.slot]) --awaited;
    slots[message.slot] = std::move(message.outcome);
  }
  // Abandoned workers' late answers now fail to send and are dropped.
  channel.receiver.close();
  stop->store(true, std::memory_order_release);

  // Measured once, so every StillRunning outcome carries the same elapsed time.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  std::vector<SourceOutcome> outcomes;
  outcomes.reserve(count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    if (slots[slot]) {
      outcomes.push_back(std::move(*slots[slot]));
    } else if (at_deadline && !(*taken)[slot].load(std::memory_order_acquire)) {
      outcomes.push_back(queued_outcome(params->sources[slot], started));
    } else {
      outcomes.push_back(empty_outcome(params->sources[slot], elapsed, at_deadline));
    }
  }
  return outcomes;
}

}  // namespace quorvane::engine
