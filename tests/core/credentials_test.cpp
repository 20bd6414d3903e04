/*
 * Tests how load_credentials collects each credential key from the environment, from
 * credentials.toml in the config folder and from the Kaggle token and JSON files, and which source
 * wins. Each case writes files into a fresh scratch folder and builds environment and home lookups
 * with inputs_of. It then loads through load_case and renders every found key with render, so each
 * expectation names both the value and its origin. Separate tables cover which file kinds and
 * sizes may be read, and which files that others can reach are reported by exposed_files. One test
 * reads the real process environment instead of injected lookups.
 */
#include "core/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// Paths in a case are relative to the scratch folder; the config folder is "config", the home folder
// "home".
struct File {
  const char* path;
  std::string content;
  // Permission bits passed to write_test_file. The default 0600 gives the group and others no
  // access, so such a file is not expected in exposed_files.
  unsigned mode = 0600;
};

// Both lambdas capture by value, so the returned inputs stay usable after the caller's map and
// string are gone. A name missing from the map yields nullopt, the same as an unset variable. The
// third field is left as nullopt.
FolderInputs inputs_of(const Env& env, std::optional<std::string> home) {
  return FolderInputs{
      [env](const char* name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      [home] { return home; },
      std::nullopt,
  };
}

// A credential as "token:<text>" or "user:<user>/<key>", followed by " from " and its origin with the
// scratch folder written as "~".
std::string render(const FoundCredential& found, const fs::path& root) {
  std::string text;
  // The credential holds either a Token or a UserKey. Anything that is not a Token is read with
  // std::get as a UserKey, which throws and fails the test if it holds anything else.
  if (const auto* token = std::get_if<Token>(&found.credential)) {
    text = "token:" + token->value;
  } else {
    const auto& user_key = std::get<UserKey>(found.credential);
    text = "user:" + user_key.user + "/" + user_key.key;
  }
  std::string origin = describe_origin(found.origin);
  // Example: with scratch root R, an origin of R/config/credentials.toml becomes
  // ~/config/credentials.toml. Origins such as $HF_TOKEN do not start with R and are kept as they
  // are.
  if (origin.starts_with(root.string())) origin = "~" + origin.substr(root.string().size());
  return text + " from " + origin;
}

// env is taken by copy, so the tilde rewrite below changes only this load's view. Passing
// with_home as false gives the loader no home folder at all.
Credentials load_case(const testing::ScratchFolder& scratch, const std::vector<File>& files, Env env,
                      bool with_home = true) {
  for (const auto& file : files) {
    testing::write_test_file(scratch / file.path, file.content, fs::perms(file.mode));
  }
  for (auto& [name, value] : env) {
    // Only a leading tilde is replaced: ~/kcfg becomes the scratch path followed by /kcfg. This
    // matches how File paths are written relative to the scratch folder.
    if (name == "KAGGLE_CONFIG_DIR" && value.starts_with("~")) value = scratch.path().string() + value.substr(1);
  }
  std::optional<std::string> home;
  if (with_home) home = (scratch / "home").string();
  // The config folder is always scratch/config, whether or not the case writes a file there.
  return load_credentials(scratch / "config", inputs_of(env, home));
}

TEST(LoadCredentials, FollowsPrecedenceAndReadingRules) {
  struct Case {
    const char* name;
    std::vector<File> files;
    Env env;
    // Each key the load should yield, mapped to its rendered form. A key absent from this map must
    // not be found.
    std::map<CredentialKey, std::string> expected;
  };
  const std::string toml = "config/credentials.toml";
  // The environment beats credentials.toml, which beats the Kaggle files. Environment values are
  // trimmed, and blank, empty or non-UTF-8 ones count as unset. File values keep their spaces, so
  // ncbi = " n " renders as "token: n  from ..." with two spaces. A single bad entry voids the
  // whole file, including a valid github line written before it.
  const Case cases[] = {
      {"environment trimmed",
       {},
       {{"HF_TOKEN", "  hf-secret \n"}},
       {{CredentialKey::HfToken, "token:hf-secret from $HF_TOKEN"}}},
      {"white space only counts as unset",
       {{toml.c_str(), "huggingface = \"from-file\"\n"}},
       {{"HF_TOKEN", " \t\n"}},
       {{CredentialKey::HfToken, "token:from-file from ~/config/credentials.toml"}}},
      {"environment beats the file",
       {{toml.c_str(), "github = \"file\"\n"}},
       {{"GITHUB_TOKEN", "env"}},
       {{CredentialKey::GithubToken, "token:env from $GITHUB_TOKEN"}}},
      {"environment that is not UTF-8 is unset",
       {{toml.c_str(), "github = \"file\"\n"}},
       {{"GITHUB_TOKEN", "\xff\xfe"}},
       {{CredentialKey::GithubToken, "token:file from ~/config/credentials.toml"}}},
      {"file values untrimmed and empty ones kept",
       {{toml.c_str(), "fred = \"\"\nncbi = \" n \"\n"}},
       {{"FRED_API_KEY", ""}},
       {{CredentialKey::FredApiKey, "token: from ~/config/credentials.toml"},
        {CredentialKey::NcbiApiKey, "token: n  from ~/config/credentials.toml"}}},
      {"every file key",
       {{toml.c_str(),
         "huggingface = 'a'\nkaggle = 'b'\ndatagov = 'c'\ngithub = 'd'\nfred = 'e'\nroboflow = 'f'\n"
         "datacommons = 'g'\nncbi = 'h'\nunknown = 'ignored'\n"}},
       {},
       {{CredentialKey::HfToken, "token:a from ~/config/credentials.toml"},
        {CredentialKey::KaggleApiToken, "token:b from ~/config/credentials.toml"},
        {CredentialKey::DatagovApiKey, "token:c from ~/config/credentials.toml"},
        {CredentialKey::GithubToken, "token:d from ~/config/credentials.toml"},
        {CredentialKey::FredApiKey, "token:e from ~/config/credentials.toml"},
        {CredentialKey::RoboflowApiKey, "token:f from ~/config/credentials.toml"},
        {CredentialKey::DatacommonsApiKey, "token:g from ~/config/credentials.toml"},
        {CredentialKey::NcbiApiKey, "token:h from ~/config/credentials.toml"}}},
      {"byte-order mark dropped",
       {{toml.c_str(), "\xEF\xBB\xBFgithub = \"bom\"\n"}},
       {},
       {{CredentialKey::GithubToken, "token:bom from ~/config/credentials.toml"}}},
      {"a section header voids the file", {{toml.c_str(), "github = \"x\"\n[extra]\nfred = \"y\"\n"}}, {}, {}},
      {"a number voids the file", {{toml.c_str(), "github = \"x\"\nfred = 5\n"}}, {}, {}},
      {"a boolean voids the file", {{toml.c_str(), "github = \"x\"\nfred = true\n"}}, {}, {}},
      {"an array voids the file", {{toml.c_str(), "github = \"x\"\nfred = [\"y\"]\n"}}, {}, {}},
      {"a dotted key voids the file", {{toml.c_str(), "github = \"x\"\nfred.key = \"y\"\n"}}, {}, {}},
      {"a duplicate key voids the file", {{toml.c_str(), "github = \"x\"\ngithub = \"y\"\n"}}, {}, {}},
      {"a syntax error voids the file", {{toml.c_str(), "github = \"x\"\nfred = \n"}}, {}, {}},
      {"a file that is not UTF-8 is ignored", {{toml.c_str(), "github = \"\xff\"\n"}}, {}, {}},
      {"Kaggle token file in KAGGLE_CONFIG_DIR, trimmed",
       {{"kcfg/access_token", "\n tok \n"}},
       {{"KAGGLE_CONFIG_DIR", "~/kcfg"}},
       {{CredentialKey::KaggleApiToken, "token:tok from ~/kcfg/access_token"}}},
      {"Kaggle files in the home folder",
       {{"home/.kaggle/access_token", "home-tok"}},
       {},
       {{CredentialKey::KaggleApiToken, "token:home-tok from ~/home/.kaggle/access_token"}}},
      {"blank token file falls through to kaggle.json",
       {{"home/.kaggle/access_token", "\n"},
        {"home/.kaggle/kaggle.json", R"({"username":" me ","key":"k","other":1})"}},
       {},
       {{CredentialKey::KaggleApiToken, "user: me /k from ~/home/.kaggle/kaggle.json"}}},
      {"kaggle.json with empty texts accepted",
       {{"home/.kaggle/kaggle.json", R"({"username":"","key":""})"}},
       {},
       {{CredentialKey::KaggleApiToken, "user:/ from ~/home/.kaggle/kaggle.json"}}},
      {"kaggle.json without a string key gives nothing",
       {{"home/.kaggle/kaggle.json", R"({"username":"me","key":5})"}},
       {},
       {}},
      {"kaggle.json that is not an object gives nothing", {{"home/.kaggle/kaggle.json", R"(["me","k"])"}}, {}, {}},
      {"blank KAGGLE_CONFIG_DIR means the home folder",
       {{"home/.kaggle/access_token", "h"}},
       {{"KAGGLE_CONFIG_DIR", "  "}},
       {{CredentialKey::KaggleApiToken, "token:h from ~/home/.kaggle/access_token"}}},
      {"KAGGLE_CONFIG_DIR replaces the home folder",
       {{"home/.kaggle/access_token", "h"}},
       {{"KAGGLE_CONFIG_DIR", "~/empty"}},
       {}},
      {"the credentials file beats the Kaggle files",
       {{toml.c_str(), "kaggle = \"file\"\n"}, {"home/.kaggle/access_token", "h"}},
       {},
       {{CredentialKey::KaggleApiToken, "token:file from ~/config/credentials.toml"}}},
      {"the environment beats the Kaggle files",
       {{"home/.kaggle/access_token", "h"}},
       {{"KAGGLE_API_TOKEN", "env"}},
       {{CredentialKey::KaggleApiToken, "token:env from $KAGGLE_API_TOKEN"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scratch folder for each case keeps one case's files out of the next.
    testing::ScratchFolder scratch;
    auto credentials = load_case(scratch, c.files, c.env);
    std::map<CredentialKey, std::string> found;
    // Walks every key in credential_keys, so an unexpected extra key shows up as a mismatch
    // against expected.
    for (CredentialKey key : credential_keys) {
      if (const auto* credential = credentials.find(key)) found[key] = render(*credential, scratch.path());
      // has and find must agree for each key, whether or not it was found.
      EXPECT_EQ(credentials.has(key), credentials.find(key) != nullptr);
    }
    EXPECT_EQ(found, c.expected);
  }
}

// A credential file that is not a regular file, or larger than a few keys could ever fill, gives no
// key, as an unreadable one does, and the next place is tried. Loading must neither wait on a FIFO
// nor read a device without end (either would hang or exhaust this test). A link to a regular file,
// as dotfile managers make, still gives its key.
TEST(LoadCredentials, OnlyRegularFilesWithinTheBoundGiveKeys) {
  // LinkToZero points the expected path at an endless device, and Folder puts a directory there.
  // AtTheBound and OverTheBound write regular files of exactly bound bytes and bound plus one
  // bytes.
  enum class Kind { LinkToRegular, Fifo, LinkToZero, Folder, AtTheBound, OverTheBound };
  struct Case {
    const char* name;
    const char* path;
    Kind kind;
    std::vector<File> others;
    std::map<CredentialKey, std::string> expected;
  };
  // 1 << 20 is 1048576 bytes. A file of exactly this size is still expected to be read.
  constexpr std::size_t bound = std::size_t{1} << 20;
  const std::map<std::string, std::string> contents = {
      {"credentials.toml", "github = \"g\"\n"},
      {"access_token", "tok"},
      {"kaggle.json", R"({"username":"u","key":"k"})"},
  };
  const char* toml = "config/credentials.toml";
  const char* token = "home/.kaggle/access_token";
  const char* kaggle = "home/.kaggle/kaggle.json";
  // Supplies the fallback for the access_token cases, which expect kaggle.json to be used once the
  // token file is rejected.
  const File kaggle_file{kaggle, contents.at("kaggle.json")};
  const std::string github = "token:g from ~/config/credentials.toml";
  const std::string user_key = "user:u/k from ~/home/.kaggle/kaggle.json";
  const Case cases[] = {
      {"credentials.toml linked", toml, Kind::LinkToRegular, {}, {{CredentialKey::GithubToken, github}}},
      {"credentials.toml at the bound", toml, Kind::AtTheBound, {}, {{CredentialKey::GithubToken, github}}},
      {"credentials.toml over the bound", toml, Kind::OverTheBound, {}, {}},
      {"credentials.toml a FIFO", toml, Kind::Fifo, {}, {}},
      {"credentials.toml a link to /dev/zero", toml, Kind::LinkToZero, {}, {}},
      {"credentials.toml a folder", toml, Kind::Folder, {}, {}},
      {"kaggle.json linked", kaggle, Kind::LinkToRegular, {}, {{CredentialKey::KaggleApiToken, user_key}}},
      {"kaggle.json over the bound", kaggle, Kind::OverTheBound, {}, {}},
      {"kaggle.json a FIFO", kaggle, Kind::Fifo, {}, {}},
      {"kaggle.json a link to /dev/zero", kaggle, Kind::LinkToZero, {}, {}},
      {"kaggle.json a folder", kaggle, Kind::Folder, {}, {}},
      {"access_token a FIFO falls through to kaggle.json",
       token,
       Kind::Fifo,
       {kaggle_file},
       {{CredentialKey::KaggleApiToken, user_key}}},
      {"access_token a link to /dev/zero falls through to kaggle.json",
       token,
       Kind::LinkToZero,
       {kaggle_file},
       {{CredentialKey::KaggleApiToken, user_key}}},
      {"access_token over the bound falls through to kaggle.json",
       token,
       Kind::OverTheBound,
       {kaggle_file},
       {{CredentialKey::KaggleApiToken, user_key}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const fs::path path = scratch / c.path;
    // Content is chosen by file name, so every kind that writes a file writes valid content. Only
    // the file's type or size then decides the result.
    const std::string content = contents.at(path.filename().string());
    // Parents are made first because mkfifo, create_symlink and create_directory do not create
    // missing parent folders.
    fs::create_directories(path.parent_path());
    switch (c.kind) {
      case Kind::LinkToRegular:
        // The real file sits in a separate dotfiles folder, so only the link occupies the expected
        // path.
        testing::write_test_file(scratch / "dotfiles" / path.filename().string(), content);
        fs::create_symlink(scratch / "dotfiles" / path.filename().string(), path);
        break;
      case Kind::Fifo:
        // ASSERT stops this case if the FIFO cannot be made; otherwise the later checks would test
        // a missing file instead.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::LinkToZero:
        fs::create_symlink("/dev/zero", path);
        break;
      case Kind::Folder:
        fs::create_directory(path);
        break;
      case Kind::AtTheBound:
      case Kind::OverTheBound:
        // Trailing line feeds change no file's meaning: TOML and JSON skip them, the token is trimmed.
        testing::write_test_file(
            path, content + std::string(bound - content.size(), '\n') + (c.kind == Kind::OverTheBound ? "\n" : ""));
        break;
    }
    // No environment is passed, so only files decide the result. others adds files beside the one
    // under test.
    auto credentials = load_case(scratch, c.others, {});
    std::map<CredentialKey, std::string> found;
    for (CredentialKey key : credential_keys) {
      if (const auto* credential = credentials.find(key)) found[key] = render(*credential, scratch.path());
    }
    EXPECT_EQ(found, c.expected);
  }
}

// With no home folder passed, the Kaggle lookup has nowhere to look, but credentials.toml still
// loads.
TEST(LoadCredentials, WithoutKaggleFolderOrHomeStillLoads) {
  testing::ScratchFolder scratch;
  auto credentials = load_case(scratch, {{"config/credentials.toml", "github = \"g\"\n"}}, {}, false);
  EXPECT_TRUE(credentials.has(CredentialKey::GithubToken));
  EXPECT_FALSE(credentials.has(CredentialKey::KaggleApiToken));
  // The only file written has mode 0600, so nothing is listed.
  EXPECT_TRUE(credentials.exposed_files().empty());
}

// Every credential file that exists and that the group or others can touch is listed, whether or
// not it parsed or supplied the key: a broken file still holds secrets.
TEST(LoadCredentials, ListsEveryCredentialFileOthersCanReach) {
  struct Case {
    const char* name;
    std::vector<File> files;
    Env env;
    std::vector<std::string> exposed;
  };
  // Any group or other bit counts, even group execute alone in 0610. An empty or malformed file is
  // still listed. The expected order is credentials.toml, then access_token, then kaggle.json,
  // which is the reverse of the order that case writes them.
  const Case cases[] = {
      {"private file", {{"config/credentials.toml", "github = \"g\"\n", 0600}}, {}, {}},
      {"readable by all", {{"config/credentials.toml", "github = \"g\"\n", 0644}}, {}, {"config/credentials.toml"}},
      {"group execute bit alone",
       {{"config/credentials.toml", "github = \"g\"\n", 0610}},
       {},
       {"config/credentials.toml"}},
      {"empty file", {{"config/credentials.toml", "", 0644}}, {}, {"config/credentials.toml"}},
      {"malformed file", {{"config/credentials.toml", "github = [\n", 0644}}, {}, {"config/credentials.toml"}},
      {"all three, in order",
       {{"home/.kaggle/kaggle.json", R"({"username":"u","key":"k"})", 0640},
        {"home/.kaggle/access_token", "t", 0604},
        {"config/credentials.toml", "github = \"g\"\n", 0660}},
       {},
       {"config/credentials.toml", "home/.kaggle/access_token", "home/.kaggle/kaggle.json"}},
      {"Kaggle files listed although the variable supplied the key",
       {{"kcfg/kaggle.json", "not json", 0644}},
       {{"KAGGLE_API_TOKEN", "env"}, {"KAGGLE_CONFIG_DIR", "~/kcfg"}},
       {"kcfg/kaggle.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    auto credentials = load_case(scratch, c.files, c.env);
    std::vector<std::string> exposed;
    for (const auto& path : credentials.exposed_files()) {
      // Paths are made relative to the scratch folder, so expectations do not depend on where that
      // folder lives.
      exposed.push_back(fs::relative(path, scratch.path()).string());
    }
    EXPECT_EQ(exposed, c.exposed);
  }
}

// Calls the overload without injected inputs, so the value comes from the real process environment
// set by ScopedEnv. It is trimmed like an injected value.
TEST(LoadCredentials, ReadsTheProcessEnvironment) {
  testing::ScratchFolder scratch;
  testing::ScopedEnv key("DATAGOV_API_KEY", " dg ");
  auto credentials = load_credentials(scratch / "config");
  const auto* found = credentials.find(CredentialKey::DatagovApiKey);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::get<Token>(found->credential).value, "dg");
  EXPECT_EQ(describe_origin(found->origin), "$DATAGOV_API_KEY");
}

// Checks the order of credential_keys together with the pairing of each key's variable name and
// its credentials.toml key; reordering either fails here.
TEST(CredentialKey, NamesInOrder) {
  std::vector<std::string> names;
  for (CredentialKey key : credential_keys)
    names.push_back(std::string(env_name(key)) + "=" + std::string(file_key(key)));
  EXPECT_EQ(names,
            (std::vector<std::string>{"HF_TOKEN=huggingface", "KAGGLE_API_TOKEN=kaggle", "DATAGOV_API_KEY=datagov",
                                      "GITHUB_TOKEN=github", "FRED_API_KEY=fred", "ROBOFLOW_API_KEY=roboflow",
                                      "DATACOMMONS_API_KEY=datacommons", "NCBI_API_KEY=ncbi"}));
}

}  // namespace
}  // namespace quorvane::core
