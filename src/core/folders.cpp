/*
 * Works out the program's config, cache and state folders from a FolderInputs bundle of lookups,
 * so that tests can supply their own environment. process_folder_inputs wires in getenv, the user
 * database and the cache override from settings. resolve_folders first requires a home folder. It
 * then takes each base from its variable when that value is absolute, or from a default under
 * home, and appends the program's folder name.
 */
#include "core/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/settings.h"

namespace quorvane::core {

namespace {

constexpr const char* folder_name = "quorvane";

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_database_home() {
  // sysconf returns -1 when it knows no bound, so 1024 bytes is then the starting size.
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles and the lookup repeats, up to 1 MiB (ten doublings from 1024).
    // Past that size the ERANGE counts as no home.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // No entry for the user, or an empty home field, counts as having no home.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(entry.pw_dir);
  }
}

// A base directory variable counts only with an absolute value; anything else falls back to the
// home-folder default rather than landing beside whatever the current directory happens to be.
std::optional<std::filesystem::path> absolute_base(const FolderInputs& inputs, const char* name) {
  auto value = inputs.env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

FolderInputs process_folder_inputs() {
  return FolderInputs{process_env, user_database_home, settings().cache_dir_override};
}

std::optional<std::filesystem::path> home_folder(const FolderInputs& inputs) {
  // An empty HOME is treated as unset and falls through to the user database.
  if (auto home = inputs.env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = inputs.user_home(); home && !home->empty()) return std::filesystem::path(*home);
  return std::nullopt;
}

Result<Folders> resolve_folders(const FolderInputs& inputs) {
  auto home = home_folder(inputs);
  if (!home) {
    return fail(Error("cannot locate your home directory\n  Try:   set HOME to your home directory",
                      {"could not locate home directory"}));
  }
  auto base = [&](const char* variable, const char* fallback) {
    // With home /home/u and XDG_CONFIG_HOME unset, config is /home/u/.config/quorvane; with
    // XDG_CONFIG_HOME=/cfg it is /cfg/quorvane.
    return absolute_base(inputs, variable).value_or(*home / fallback) / folder_name;
  };
  Folders folders;
  folders.config = base("XDG_CONFIG_HOME", ".config");
  // The cache override is used as given, without the folder name appended and even when relative.
  folders.cache =
      inputs.cache_override ? std::filesystem::path(*inputs.cache_override) : base("XDG_CACHE_HOME", ".cache");
  folders.state = base("XDG_STATE_HOME", ".local/state");
  return folders;
}

Result<Folders> program_folders() { return resolve_folders(process_folder_inputs()); }

}  // namespace quorvane::core
