/*
 * Checks build_run_context and source_context. The cache folder comes from HOME unless the startup
 * settings hold an override, which is used as given even when relative. A SourceContext refers to
 * the run's own agent, credentials and cache folder, and carries the refresh flag it was given.
 */
#include "core/run_context.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/capture.h"

namespace quorvane::core {
namespace {

using testing::ScopedEnv;

TEST(RunContext, CacheFolderFromHomeOrOverride) {
  ScopedEnv home("HOME", "/tmp/quorvane-home");
  // Both XDG variables are given nullptr so the expected folder depends on HOME alone.
  ScopedEnv xdg_cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv xdg_config("XDG_CONFIG_HOME", nullptr);

  auto& startup = settings_for_startup();
  const auto saved = startup.cache_dir_override;

  startup.cache_dir_override.reset();
  auto plain = build_run_context();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->cache_dir, "/tmp/quorvane-home/.cache/quorvane");
  ASSERT_NE(plain->agent, nullptr);

  startup.cache_dir_override = "relative/cache";
  auto overridden = build_run_context();
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->cache_dir, "relative/cache");

  // The startup settings are shared state, so the saved override is put back for later tests.
  startup.cache_dir_override = saved;
}

TEST(RunContext, SourceContextBorrowsTheRunAndCarriesRefresh) {
  ScopedEnv home("HOME", "/tmp/quorvane-home");
  auto run = build_run_context();
  ASSERT_TRUE(run);
  for (bool refresh : {false, true}) {
    const SourceContext source = source_context(*run, refresh);
    EXPECT_EQ(source.refresh, refresh);
    EXPECT_EQ(source.agent.get(), run->agent.get());
    EXPECT_EQ(&source.credentials, &run->credentials);
    EXPECT_EQ(&source.cache_dir, &run->cache_dir);
  }
}

}  // namespace
}  // namespace quorvane::core
