#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorvane::core {

// The program's own folders. Only the cache folder is ever written; the config folder holds
// credentials.toml and the state folder is only reported.
struct Folders {
  std::filesystem::path config;
  std::filesystem::path cache;
  std::filesystem::path state;
};

// What the folders are computed from. The process gives the real environment, the user database
// and the cache folder override; tests give their own.
struct FolderInputs {
  // The value of an environment variable, or nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> env;
  // The home directory of the user database entry of the real user id, or nothing.
  std::function<std::optional<std::string>()> user_home;
  std::optional<std::string> cache_override;
};

FolderInputs process_folder_inputs();

// HOME when set and not empty, else the user database's home directory.
std::optional<std::filesystem::path> home_folder(const FolderInputs& inputs);

// Fails without a home folder, even when every folder could be named without one: a missing home
// is a broken environment worth reporting at once.
Result<Folders> resolve_folders(const FolderInputs& inputs);

// The folders of this process.
Result<Folders> program_folders();

}  // namespace quorvane::core
