/*
 * Builds a command run's shared context, failing only when the folders cannot be found; the agent
 * and the credentials from the config folder follow.
 */
#include "core/run_context.h"

#include "core/folders.h"

namespace quorvane::core {

Result<RunContext> build_run_context() {
  auto folders = program_folders();
  if (!folders) return fail(std::move(folders).error());
  auto agent = build_agent();
  auto credentials = load_credentials(folders->config);
  return RunContext{std::move(credentials), std::move(folders->cache), std::move(agent)};
}

// The result holds references into `run`, which must outlive it.
SourceContext source_context(const RunContext& run, bool refresh) {
  return SourceContext{run.agent, run.credentials, run.cache_dir, refresh};
}

}  // namespace quorvane::core
