#pragma once

// The search command from the chosen sources to the printed report: selection, the stage line and
// the progress bar, the fan-out under the deadline, then notes, the failure choice, merging,
// ranking, the cut to --limit, the report and the closing lines.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials.h"
#include "core/result.h"
#include "core/run_context.h"
#include "core/settings.h"
#include "engine/fanout.h"
#include "engine/runner.h"
#include "engine/search_args.h"
#include "sources/registry.h"

namespace quorvane::engine {

// Runs one search and prints its report; a SearchFailure or a failed write comes back as the error.
core::Status run_search(const engine::Search& search, const core::OutputSettings& output);

// The same with the work of each source's thread given.
core::Status run_search(const engine::Search& search, const core::OutputSettings& output, engine::SourceWorker worker);

// The run context shared by every worker of the run's fan-outs.
core::Result<std::shared_ptr<const core::RunContext>> shared_run_context();

// What every worker of one fan-out is given: the query, the chosen rows in registry order, the
// per-source limit, and whether outage markers are passed over.
std::shared_ptr<const SearchParams> search_params(std::string query, std::vector<const sources::SourceSpec*> chosen,
                                                  std::uint64_t per_source, bool skip_outage);

// The chosen sources that cannot run: their key is required and the run has none for it.
std::uint64_t missing_key_count(const std::vector<const sources::SourceSpec*>& chosen,
                                const core::Credentials& credentials);

// "searching 12 sources for "q", offline; 2 need a key, see `qvn doctor`".
std::string stage_line_text(std::uint64_t runnable, std::string_view query, bool offline, std::uint64_t missing_keys,
                            std::string_view invoked);

// One source's -v line: id, milliseconds, result count and status text in fixed columns.
std::string note_line_text(const engine::SourceOutcome& outcome);

// The -v lines for cache sub-folders the search does not use (a link, a file, another user's).
std::vector<std::string> cache_problems(const std::filesystem::path& cache_dir);

// Writes a note line to standard error: the bare line, or under --json one note event.
void write_note(std::string_view line, bool json);

}  // namespace quorvane::engine
