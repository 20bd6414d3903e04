#include "engine/fanout.h"

#include <pthread.h>

#include <cstddef>
#include <string>
#include <utility>

#include "core/channel.h"
#include "core/failure.h"

namespace quorvane::engine {

namespace {

constexpr std::size_t worker_stack_bytes = 2 * 1024 * 1024;

extern "C" void* run_detached(void* raw) {
  // The thread owns its work from here on; it goes when the work is done, whatever happened.
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
  try {
    (*work)();
  } catch (...) {
    // The worker's boundary: a fault of one source never ends the process. Its job (and with it
    // the channel sender) is gone without a report, which the collector reads as a crash.
  }
  try {
    work.reset();
  } catch (...) {
  }
  return nullptr;
}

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

}  // namespace

bool spawn_detached(std::function<void()> work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  (void)pthread_attr_setstacksize(&attr, worker_stack_bytes);
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* owned = new std::function<void()>(std::move(work));
  pthread_t thread;
  int started = pthread_create(&thread, &attr, run_detached, owned);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    delete owned;
    return false;
  }
  return true;
}

std::vector<SourceOutcome> run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                                       std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                                       std::optional<std::chrono::seconds> deadline) {
  return run_sources(std::move(context), refresh, std::move(params), progress, deadline,
                     [](SourceJob job) { run_source(std::move(job)); });
}

std::vector<SourceOutcome> run_sources(std::shared_ptr<const core::RunContext> context, bool refresh,
                                       std::shared_ptr<const SearchParams> params, const core::ProgressHandle& progress,
                                       std::optional<std::chrono::seconds> deadline, SourceWorker worker) {
  using Clock = std::chrono::steady_clock;
  const std::size_t count = params->sources.size();
  if (count == 0) return {};

  const Clock::time_point start = Clock::now();
  auto channel = core::make_channel<OutcomeMessage>();
  auto shared_worker = std::make_shared<const SourceWorker>(std::move(worker));

  for (std::size_t slot = 0; slot < count; ++slot) {
    SourceJob job;
    job.sender = channel.sender;
    job.context = context;
    job.params = params;
    job.spec = params->sources[slot];
    job.progress = progress;
    job.slot = slot;
    job.refresh = refresh;
    // A thread the system refuses to start drops its job unrun, which reads as a crash below.
    (void)spawn_detached([shared_worker, job = std::move(job)]() mutable { (*shared_worker)(std::move(job)); });
  }
  // Only the workers' senders are left, so the channel disconnects once every worker has ended.
  channel.sender.release();

  std::vector<std::optional<SourceOutcome>> slots(count);
  std::size_t awaited = count;
  bool at_deadline = false;
  const std::optional<Clock::time_point> until =
      deadline ? std::optional<Clock::time_point>(start + *deadline) : std::nullopt;
  while (awaited > 0) {
    OutcomeMessage message;
    core::Received received =
        until ? channel.receiver.receive_until(message, *until) : channel.receiver.receive(message);
    if (received == core::Received::Timeout) {
      at_deadline = true;
      break;
    }
    if (received == core::Received::Disconnected) break;
    if (message.slot >= count) continue;
    if (!slots[message.slot]) --awaited;
    slots[message.slot] = std::move(message.outcome);
  }
  // Abandoned workers' late answers now fail to send and are dropped.
  channel.receiver.close();

  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  std::vector<SourceOutcome> outcomes;
  outcomes.reserve(count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    if (slots[slot]) {
      outcomes.push_back(std::move(*slots[slot]));
    } else {
      outcomes.push_back(empty_outcome(params->sources[slot], elapsed, at_deadline));
    }
  }
  return outcomes;
}

}  // namespace quorvane::engine
