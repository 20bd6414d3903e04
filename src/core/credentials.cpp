#include "core/credentials.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <map>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/text.h"
#include "core/text_file.h"
#include "core/utf8.h"

namespace quorvane::core {

namespace {

struct KeyNames {
  std::string_view env;
  std::string_view file;
  std::string_view page;
};

constexpr std::array<KeyNames, credential_keys.size()> key_names = {{
    {"HF_TOKEN", "huggingface", build::hf_token_page},
    {"KAGGLE_API_TOKEN", "kaggle", build::kaggle_api_token_page},
    {"DATAGOV_API_KEY", "datagov", build::datagov_api_key_page},
    {"GITHUB_TOKEN", "github", build::github_token_page},
    {"FRED_API_KEY", "fred", build::fred_api_key_page},
    {"ROBOFLOW_API_KEY", "roboflow", build::roboflow_api_key_page},
    {"DATACOMMONS_API_KEY", "datacommons", build::datacommons_api_key_page},
    {"NCBI_API_KEY", "ncbi", build::ncbi_api_key_page},
}};

// Room for a few keys many times over: anything larger is no credentials file.
constexpr std::size_t credential_file_limit = std::size_t{1} << 20;

// A credential file's bytes, links followed. A FIFO, a device, a folder or a file over the bound gives
// nothing, as a file that cannot be read does: loading neither waits on it nor reads without end.
std::optional<FileBytes> read_credential_file(const std::filesystem::path& path) {
  auto read = read_small_file(path, credential_file_limit);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The document as a table of texts, or nothing when any part of it is something else: a file the
// user got wrong is ignored whole rather than half-used.
std::optional<std::map<std::string, std::string, std::less<>>> read_credentials_file(
    const std::filesystem::path& path) {
  auto bytes = read_credential_file(path);
  if (!bytes || !is_valid_utf8(bytes->view())) return std::nullopt;
  std::string_view document = bytes->view();
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  toml::table table;
  try {
    table = toml::parse(document, path.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [key, node] : table) {
    const auto* value = node.as_string();
    if (value == nullptr) return std::nullopt;
    values.emplace(std::string(key.str()), value->get());
  }
  return values;
}

// The environment variable trimmed; unset, empty or not UTF-8 counts as nothing.
std::optional<std::string> trimmed_env(const FolderInputs& inputs, const char* name) {
  auto value = inputs.env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  auto trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Group or others holding any permission on a file that exists (links followed).
bool readable_by_others(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return (info.st_mode & 077) != 0;
}

std::optional<std::filesystem::path> kaggle_folder(const FolderInputs& inputs) {
  if (auto dir = trimmed_env(inputs, "KAGGLE_CONFIG_DIR")) return std::filesystem::path(*dir);
  if (auto home = home_folder(inputs)) return *home / ".kaggle";
  return std::nullopt;
}

std::optional<Credential> read_kaggle_token(const std::filesystem::path& path) {
  auto bytes = read_credential_file(path);
  if (!bytes || !is_valid_utf8(bytes->view())) return std::nullopt;
  auto trimmed = trim_white_space(bytes->view());
  if (trimmed.empty()) return std::nullopt;
  return Token{std::string(trimmed)};
}

std::optional<Credential> read_kaggle_json(const std::filesystem::path& path) {
  auto bytes = read_credential_file(path);
  if (!bytes) return std::nullopt;
  auto json = nlohmann::json::parse(bytes->view(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto user = json.find("username");
  auto key = json.find("key");
  if (user == json.end() || key == json.end() || !user->is_string() || !key->is_string()) {
    return std::nullopt;
  }
  return UserKey{user->get<std::string>(), key->get<std::string>()};
}

}  // namespace

std::string_view env_name(CredentialKey key) { return key_names[static_cast<std::size_t>(key)].env; }

std::string_view file_key(CredentialKey key) { return key_names[static_cast<std::size_t>(key)].file; }

std::string_view key_page(CredentialKey key) { return key_names[static_cast<std::size_t>(key)].page; }

std::string describe_origin(const CredentialOrigin& origin) {
  if (const auto* env = std::get_if<EnvOrigin>(&origin)) return "$" + env->variable;
  return std::get<FileOrigin>(origin).path.string();
}

const FoundCredential* Credentials::find(CredentialKey key) const {
  const auto& slot = keys_[static_cast<std::size_t>(key)];
  return slot ? &*slot : nullptr;
}

void Credentials::set(CredentialKey key, FoundCredential found) {
  keys_[static_cast<std::size_t>(key)] = std::move(found);
}

Credentials load_credentials(const std::filesystem::path& config_folder) {
  return load_credentials(config_folder, process_folder_inputs());
}

Credentials load_credentials(const std::filesystem::path& config_folder, const FolderInputs& inputs) {
  Credentials credentials;
  const auto file_path = config_folder / "credentials.toml";
  const auto file = read_credentials_file(file_path);
  // Every credential file that exists is checked, parsed or not: a world-readable file with a typo
  // still holds secrets.
  if (readable_by_others(file_path)) credentials.add_exposed_file(file_path);

  for (CredentialKey key : credential_keys) {
    const std::string variable(env_name(key));
    if (auto value = trimmed_env(inputs, variable.c_str())) {
      credentials.set(key, {Token{std::move(*value)}, EnvOrigin{variable}});
      continue;
    }
    if (file) {
      if (auto entry = file->find(file_key(key)); entry != file->end()) {
        credentials.set(key, {Token{entry->second}, FileOrigin{file_path}});
      }
    }
  }

  if (auto folder = kaggle_folder(inputs)) {
    const auto token_path = *folder / "access_token";
    const auto json_path = *folder / "kaggle.json";
    if (!credentials.has(CredentialKey::KaggleApiToken)) {
      if (auto token = read_kaggle_token(token_path)) {
        credentials.set(CredentialKey::KaggleApiToken, {std::move(*token), FileOrigin{token_path}});
      } else if (auto user_key = read_kaggle_json(json_path)) {
        credentials.set(CredentialKey::KaggleApiToken, {std::move(*user_key), FileOrigin{json_path}});
      }
    }
    for (const auto& path : {token_path, json_path}) {
      if (readable_by_others(path)) credentials.add_exposed_file(path);
    }
  }
  return credentials;
}

}  // namespace quorvane::core
