#include "engine/runner.h"

namespace quorvane::engine {

void run_source(SourceJob job) { run_source(std::move(job), core::unix_seconds_now); }

void run_source(SourceJob job, const core::UnixClock& clock) {
  (void)clock;
  job.sender.release();
}

}  // namespace quorvane::engine
