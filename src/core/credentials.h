#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folders.h"

namespace quorvane::core {

// The keys of the sources that need or can use one; this order is the order in which they are
// loaded, listed and shown.
enum class CredentialKey : std::uint8_t {
  HfToken,
  KaggleApiToken,
  DatagovApiKey,
  GithubToken,
  FredApiKey,
  RoboflowApiKey,
  DatacommonsApiKey,
  NcbiApiKey,
};

inline constexpr std::array<CredentialKey, 8> credential_keys = {
    CredentialKey::HfToken,           CredentialKey::KaggleApiToken, CredentialKey::DatagovApiKey,
    CredentialKey::GithubToken,       CredentialKey::FredApiKey,     CredentialKey::RoboflowApiKey,
    CredentialKey::DatacommonsApiKey, CredentialKey::NcbiApiKey,
};

// The environment variable of a key, e.g. "HF_TOKEN".
std::string_view env_name(CredentialKey key);
// The key's name in credentials.toml, e.g. "huggingface".
std::string_view file_key(CredentialKey key);
// The web page where such a key is obtained (a setting of the build).
std::string_view key_page(CredentialKey key);

// Secrets are plain strings on purpose, but nothing here prints them: there is no stream operator,
// and the only display form of a credential is where it came from.
struct Token {
  std::string value;
};
// Only the Kaggle tool's kaggle.json gives a user name with its key.
struct UserKey {
  std::string user;
  std::string key;
};
using Credential = std::variant<Token, UserKey>;

struct EnvOrigin {
  std::string variable;
};
struct FileOrigin {
  std::filesystem::path path;
};
using CredentialOrigin = std::variant<EnvOrigin, FileOrigin>;

// "$HF_TOKEN" for a variable, else the file's path.
std::string describe_origin(const CredentialOrigin& origin);

struct FoundCredential {
  Credential credential;
  CredentialOrigin origin;
};

class Credentials {
 public:
  // The credential of a key with its origin, or nothing when the key was not found.
  const FoundCredential* find(CredentialKey key) const;
  bool has(CredentialKey key) const { return find(key) != nullptr; }

  // Credential files that the group or other users have any permission on, in the order found.
  const std::vector<std::filesystem::path>& exposed_files() const { return exposed_files_; }

  void set(CredentialKey key, FoundCredential found);
  void add_exposed_file(std::filesystem::path path) { exposed_files_.push_back(std::move(path)); }

 private:
  std::vector<std::filesystem::path> exposed_files_;
  std::array<std::optional<FoundCredential>, credential_keys.size()> keys_;
};

// Reads the keys from the environment, then credentials.toml in the config folder, then (Kaggle
// only) the Kaggle tool's token files. Never fails and prints nothing: whatever cannot be read
// yields no key.
Credentials load_credentials(const std::filesystem::path& config_folder);
// The same with the environment and home folder given, for tests.
Credentials load_credentials(const std::filesystem::path& config_folder, const FolderInputs& inputs);

}  // namespace quorvane::core
