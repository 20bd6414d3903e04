#pragma once

#include <filesystem>
#include <memory>

#include "core/agent.h"
#include "core/credentials.h"
#include "core/result.h"

namespace quorvane::core {

// What one command run shares with every source it asks. Immutable once built; search and bench
// hold it through a shared pointer so a worker abandoned at the deadline keeps it alive.
struct RunContext {
  Credentials credentials;
  std::filesystem::path cache_dir;
  std::shared_ptr<HttpAgent> agent;
};

// What an adapter is given for one source run; it borrows from the run's context.
struct SourceContext {
  const std::shared_ptr<HttpAgent>& agent;
  const Credentials& credentials;
  const std::filesystem::path& cache_dir;
  // Stored query answers are bypassed (search --refresh, always under bench). The runner acts on
  // it; adapters only receive it.
  bool refresh;
};

// Folders first, so that a missing home fails the command before anything else is set up.
Result<RunContext> build_run_context();

SourceContext source_context(const RunContext& run, bool refresh);

}  // namespace quorvane::core
