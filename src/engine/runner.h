#pragma once

// One source during one search: may it be asked (key, outage rest), does a stored answer serve,
// and otherwise ask it, store what it said and report exactly one outcome to the fan-out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/dataset.h"
#include "core/fanout_progress.h"
#include "core/run_context.h"
#include "core/unix_time.h"
#include "engine/source_status.h"
#include "sources/readers.h"
#include "sources/registry.h"

namespace quorvane::engine {

// One search's parameters, shared read-only by all its workers; it lives until the last worker
// lets go of it, since workers abandoned at the deadline still run.
struct SearchParams {
  // The search words joined by one space, handed unchanged to adapters and family readers.
  std::string query;
  // The chosen rows in registry order (rows of the static registry, never null); one worker each.
  std::vector<const sources::SourceSpec*> sources;
  // The per-source limit: what adapters are asked for, what a catalogue search keeps, and part of
  // the query cache key.
  std::uint64_t per_source = 10;
  // Outage markers are not consulted: the search is offline, sources were named, or bench runs.
  bool skip_outage = false;
};

// The one report of a worker.
struct SourceOutcome {
  // In the order the source or the cache gave them; empty for Errored, NeedsKey and SkippedOutage.
  std::vector<core::Dataset> datasets;
  // Monotonic time from the start of the run to just before the report.
  std::chrono::nanoseconds elapsed{0};
  SourceStatus status;
  // The source's registry row; never null.
  const sources::SourceSpec* spec = nullptr;
  // Why files standing where the source's cache entries belong were passed over, each naming the
  // file: the run went on as if they were missing.
  std::vector<std::string> cache_notes;
};

// What a worker sends back: its outcome, filed by the fan-out under the source's slot.
struct OutcomeMessage {
  std::uint64_t slot = 0;
  SourceOutcome outcome;
};

using OutcomeSender = core::Sender<OutcomeMessage>;
using OutcomeReceiver = core::Receiver<OutcomeMessage>;

// How a worker reaches its source: per query, or by downloading the whole catalogue. The real
// readers by default; tests hand in their own.
struct SourceReaders {
  std::function<sources::SourceAnswer(const sources::SourceKind&, const core::SourceContext&, std::string_view,
                                      std::uint64_t)>
      ask = sources::ask_per_query;
  std::function<sources::CatalogDownload(const sources::SourceKind&, const core::SourceContext&)> download =
      sources::fetch_catalog;
};

// What the fan-out hands one worker; run_source consumes it.
struct SourceJob {
  OutcomeSender sender;
  std::shared_ptr<const core::RunContext> context;
  std::shared_ptr<const SearchParams> params;
  // A row of the static registry; never null.
  const sources::SourceSpec* spec = nullptr;
  // Advanced by one when the worker ends, except after NeedsKey: the bar counts only the sources
  // whose required key is set.
  core::ProgressHandle progress;
  // The source's position in the params' sources.
  std::uint64_t slot = 0;
  // search --refresh, and every bench run: a fresh stored answer does not answer.
  bool refresh = false;
  SourceReaders readers;
  // The search's deadline: a request this machine refused a resource waits for it no longer, since
  // nobody waits for its answer after it.
  std::chrono::steady_clock::time_point give_up = std::chrono::steady_clock::time_point::max();
};

// Whether the source needs a key that is not set, so that it cannot be asked.
bool lacks_required_key(const core::Credentials& credentials, const sources::SourceSpec& spec);

// Runs the source and sends exactly one (slot, outcome) on the job's sender; a failed send (the
// fan-out stopped waiting) drops the outcome. Nothing escapes: should asking the source throw, the
// worker ends without a report, which the fan-out reports as a crash.
void run_source(SourceJob job);

// The same with the system clock given, so that the ageing of cache files can be tried at any
// moment. Elapsed time is still measured on the monotonic clock.
void run_source(SourceJob job, const core::UnixClock& clock);

}  // namespace quorvane::engine
