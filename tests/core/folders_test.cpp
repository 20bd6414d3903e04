/*
 * Checks how the program's config, cache and state folders are worked out. resolve_folders is fed
 * a FolderInputs that inputs_of builds from a fake environment, a fake user-database home and an
 * optional cache override, so the rules can be tested without touching the process.
 * program_folders is then checked against the real environment and the shared start-up settings.
 * The table fixes the precedence: a non-empty HOME wins over the database home, absolute base
 * variables win over the home defaults, and the override wins for the cache. Having no home at all
 * is an error.
 */
#include "core/folders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/settings.h"
#include "support/capture.h"

namespace quorvane::core {
namespace {

using Env = std::map<std::string, std::string>;

// Builds resolver inputs from plain values. The lookup lambda holds its own copy of env, so the
// returned inputs stay valid after the caller's map is gone.
FolderInputs inputs_of(const Env& env, std::optional<std::string> user_home,
                       std::optional<std::string> cache_override = std::nullopt) {
  return FolderInputs{
      [env](const char* name) -> std::optional<std::string> {
        // An absent name yields nullopt, which is distinct from a name that is present with an
        // empty value; the empty-HOME and empty-base rows rely on that difference.
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      [user_home] { return user_home; },
      std::move(cache_override),
  };
}

TEST(ProgramFolders, ResolvesFromHomeDatabaseBaseVariablesAndOverride) {
  // Each row gives the inputs and the three expected paths. The rows show that a base must be
  // absolute and non-empty, that a trailing slash on a base is not doubled ("/c/" gives
  // "/c/quorvane"), and that the override is used as given, even when it is relative.
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> user_home;
    std::optional<std::string> cache_override;
    const char* config;
    const char* cache;
    const char* state;
  };
  const Case cases[] = {
      {"home defaults",
       {{"HOME", "/home/u"}},
       "/home/db",
       std::nullopt,
       "/home/u/.config/quorvane",
       "/home/u/.cache/quorvane",
       "/home/u/.local/state/quorvane"},
      {"absolute cache base",
       {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/tmp/c"}},
       std::nullopt,
       std::nullopt,
       "/home/u/.config/quorvane",
       "/tmp/c/quorvane",
       "/home/u/.local/state/quorvane"},
      {"relative cache base ignored",
       {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "tmp/c"}},
       std::nullopt,
       std::nullopt,
       "/home/u/.config/quorvane",
       "/home/u/.cache/quorvane",
       "/home/u/.local/state/quorvane"},
      {"empty config base ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}},
       std::nullopt,
       std::nullopt,
       "/home/u/.config/quorvane",
       "/home/u/.cache/quorvane",
       "/home/u/.local/state/quorvane"},
      {"all bases absolute",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "/c/"}, {"XDG_STATE_HOME", "/st"}},
       std::nullopt,
       std::nullopt,
       "/cfg/quorvane",
       "/c/quorvane",
       "/st/quorvane"},
      {"relative config and state ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", "./st"}},
       std::nullopt,
       std::nullopt,
       "/home/u/.config/quorvane",
       "/home/u/.cache/quorvane",
       "/home/u/.local/state/quorvane"},
      {"override taken unchanged",
       {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/tmp/c"}},
       std::nullopt,
       "/var/q",
       "/home/u/.config/quorvane",
       "/var/q",
       "/home/u/.local/state/quorvane"},
      {"relative override taken unchanged",
       {{"HOME", "/home/u"}},
       std::nullopt,
       "rel/q",
       "/home/u/.config/quorvane",
       "rel/q",
       "/home/u/.local/state/quorvane"},
      {"empty HOME falls back to the user database",
       {{"HOME", ""}},
       "/home/db",
       std::nullopt,
       "/home/db/.config/quorvane",
       "/home/db/.cache/quorvane",
       "/home/db/.local/state/quorvane"},
      {"unset HOME falls back to the user database",
       {},
       "/home/db",
       std::nullopt,
       "/home/db/.config/quorvane",
       "/home/db/.cache/quorvane",
       "/home/db/.local/state/quorvane"},
      {"bases used with the database's home",
       {{"XDG_STATE_HOME", "/st"}},
       "/home/db",
       "/var/q",
       "/home/db/.config/quorvane",
       "/var/q",
       "/st/quorvane"},
      {"bytes that are not UTF-8 kept",
       {{"HOME", "/home/\xff"}},
       std::nullopt,
       std::nullopt,
       "/home/\xff/.config/quorvane",
       "/home/\xff/.cache/quorvane",
       "/home/\xff/.local/state/quorvane"},
  };
  for (const auto& c : cases) {
    // Labels any failure below with the row's name, since all rows share one loop.
    SCOPED_TRACE(c.name);
    auto folders = resolve_folders(inputs_of(c.env, c.user_home, c.cache_override));
    // ASSERT ends the whole test, not just this row, so once one row fails to resolve the later
    // rows go unchecked.
    ASSERT_TRUE(folders.ok());
    EXPECT_EQ(folders->config.string(), c.config);
    EXPECT_EQ(folders->cache.string(), c.cache);
    EXPECT_EQ(folders->state.string(), c.state);
  }
}

// Home comes before anything else: even with all three bases absolute and an override given,
// resolution fails when HOME and the database home are both missing or empty.
TEST(ProgramFolders, WithoutAnyHomeFailsEvenWhenEveryFolderIsGiven) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> user_home;
    std::optional<std::string> cache_override;
  };
  const Case cases[] = {
      {"nothing at all", {}, std::nullopt, std::nullopt},
      {"empty HOME and empty database entry", {{"HOME", ""}}, "", std::nullopt},
      {"every base and the override set",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_STATE_HOME", "/st"}},
       std::nullopt,
       "/var/q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folders = resolve_folders(inputs_of(c.env, c.user_home, c.cache_override));
    ASSERT_FALSE(folders.ok());
    // The message carries its hint on a second, indented line. The single cause is worded apart
    // from the message.
    EXPECT_EQ(folders.error().message(), "cannot locate your home directory\n  Try:   set HOME to your home directory");
    EXPECT_EQ(folders.error().causes(), std::vector<std::string>{"could not locate home directory"});
  }
}

// The process's own inputs: the real environment and the start-up override.
TEST(ProgramFolders, ReadsTheProcessEnvironmentAndOverride) {
  testing::ScopedEnv home("HOME", "/home/proc");
  testing::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  testing::ScopedEnv cache("XDG_CACHE_HOME", "/xdg/cache");
  // A relative base is ignored here just as in the table, so state falls back to the default under
  // HOME.
  testing::ScopedEnv state("XDG_STATE_HOME", "relative");
  // Start-up settings are shared by the whole process, so the override is cleared before the first
  // call; this keeps a value left by another test from leaking in.
  settings_for_startup().cache_dir_override.reset();

  auto folders = program_folders();
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(folders->config, "/home/proc/.config/quorvane");
  EXPECT_EQ(folders->cache, "/xdg/cache/quorvane");
  EXPECT_EQ(folders->state, "/home/proc/.local/state/quorvane");

  settings_for_startup().cache_dir_override = "/from/cache-dir";
  folders = program_folders();
  // Cleared right after the call and before the assertions, so a failed ASSERT, which returns from
  // the test, cannot leave the override set.
  settings_for_startup().cache_dir_override.reset();
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(folders->cache, "/from/cache-dir");

  // Without HOME the user database answers; this process's user has an entry.
  testing::ScopedEnv no_home("HOME", nullptr);
  folders = program_folders();
  ASSERT_TRUE(folders.ok());
  // The running user's database home differs between machines, so only the shape of the path is
  // checked.
  EXPECT_TRUE(folders->config.is_absolute());
  EXPECT_EQ(folders->config.filename(), "quorvane");
}

}  // namespace
}  // namespace quorvane::core
