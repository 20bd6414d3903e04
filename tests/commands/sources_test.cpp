#include "commands/sources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/term.h"
#include "support/capture.h"
#include "support/cli_parse.h"
#include "support/env_changes.h"
#include "support/scratch_folder.h"

namespace quorvane::commands {
namespace {

using core::CredentialKey;
using nlohmann::json;
using sources::KeyNeed;
using sources::SourceSpec;
namespace kind = sources::kind;

SourceSpec row(sources::SourceKind source_kind, std::string_view id, core::Category category, std::string_view protocol,
               KeyNeed need = KeyNeed::NoKey, CredentialKey key = CredentialKey::HfToken) {
  return SourceSpec{.kind = source_kind,
                    .id = id,
                    .name = id,
                    .protocol = protocol,
                    .docs = "https://docs.example/api",
                    .opt_in = std::nullopt,
                    .notice = std::nullopt,
                    .key = key,
                    .need = need,
                    .cacheable = true,
                    .category = category};
}

core::Credentials with_keys(std::initializer_list<CredentialKey> keys) {
  core::Credentials credentials;
  for (const CredentialKey key : keys) {
    credentials.set(key, core::FoundCredential{core::Token{"secret-value"}, core::EnvOrigin{"ANY"}});
  }
  return credentials;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SourceRows, KeyStatusByNeedAndCredential) {
  struct Case {
    const char* name;
    KeyNeed need;
    std::vector<CredentialKey> have;
    std::string_view key;
    std::optional<std::string_view> key_env;
  };
  const Case cases[] = {
      {"no key needed, even with keys about", KeyNeed::NoKey, {CredentialKey::RoboflowApiKey}, "none", std::nullopt},
      {"required and set", KeyNeed::Required, {CredentialKey::RoboflowApiKey}, "set", "ROBOFLOW_API_KEY"},
      {"required and missing", KeyNeed::Required, {}, "missing", "ROBOFLOW_API_KEY"},
      {"required, another key set", KeyNeed::Required, {CredentialKey::HfToken}, "missing", "ROBOFLOW_API_KEY"},
      {"optional and set", KeyNeed::Optional, {CredentialKey::RoboflowApiKey}, "set", "ROBOFLOW_API_KEY"},
      {"optional and absent", KeyNeed::Optional, {}, "optional", "ROBOFLOW_API_KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Credentials credentials;
    for (const CredentialKey key : c.have) {
      // Where the key came from does not matter: a file counts as much as the environment.
      credentials.set(key, core::FoundCredential{core::Token{"x"}, core::FileOrigin{"/c/credentials.toml"}});
    }
    const SourceSpec spec =
        row(kind::Live{nullptr}, "a", core::Category::Code, "REST", c.need, CredentialKey::RoboflowApiKey);
    const auto rows = source_rows(std::span(&spec, 1), credentials);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, c.key);
    EXPECT_EQ(rows[0].key_env, c.key_env);
  }
}

TEST(SourceRows, SearchedLiveOrFromTheLocalCatalog) {
  const std::pair<sources::SourceKind, std::string_view> cases[] = {
      {kind::Live{nullptr}, "live"},
      {kind::Listed{nullptr}, "local"},
      {kind::Ckan{}, "live"},
      {kind::Dataverse{"https://d"}, "live"},
      {kind::Nada{"https://n"}, "live"},
      {kind::Socrata{"https://s"}, "live"},
      {kind::EbiSearch{}, "live"},
      {kind::Stac{{"c", "p", std::nullopt}}, "local"},
      {kind::Sdmx{}, "local"},
  };
  for (const auto& [source_kind, search] : cases) {
    const SourceSpec spec = row(source_kind, "a", core::Category::Code, "P");
    EXPECT_EQ(source_rows(std::span(&spec, 1), {})[0].search, search) << source_kind.index();
  }
}

// Three rows: an optional key, a required one with an opt-in note, and a keyless one with a notice.
std::vector<SourceSpec> fixture() {
  SourceSpec hub = row(kind::Live{nullptr}, "hub", core::Category::MachineLearning, "Hub API", KeyNeed::Optional,
                       CredentialKey::HfToken);
  SourceSpec paid = row(kind::Live{nullptr}, "paid", core::Category::Finance, "Paid REST", KeyNeed::Required,
                        CredentialKey::FredApiKey);
  paid.opt_in = "its terms want a word first";
  SourceSpec bank = row(kind::Sdmx{}, "bank", core::Category::Economics, "SDMX");
  bank.notice = "This product uses the Bank API but is not endorsed by the Bank.";
  SourceSpec named = row(kind::Live{nullptr}, "named", core::Category::Research, "HTML");
  named.opt_in = "it has no API";
  return {hub, paid, bank, named};
}

TEST(SourcesListing, PlainLinesHaveSevenFields) {
  const auto specs = fixture();
  EXPECT_EQ(sources_plain_text(source_rows(specs, with_keys({CredentialKey::HfToken}))),
            "hub\tmachine-learning\tHub API\tlive\tset\thttps://docs.example/api\t\n"
            "paid\tfinance\tPaid REST\tlive\tmissing\thttps://docs.example/api\tits terms want a word first\n"
            "bank\teconomics\tSDMX\tlocal\tnone\thttps://docs.example/api\t\n"
            "named\tresearch\tHTML\tlive\tnone\thttps://docs.example/api\tit has no API\n");
}

TEST(SourcesListing, TableWithNotesInAPipe) {
  const auto specs = fixture();
  const std::string styled = sources_table_text(source_rows(specs, with_keys({})), std::nullopt);
  EXPECT_EQ(testing::without_styles(styled),
            "id    category         protocol  search key\n"
            "hub   machine-learning Hub API   live   optional $HF_TOKEN\n"
            "paid  finance          Paid REST live   missing $FRED_API_KEY\n"
            "bank  economics        SDMX      local  \n"
            "named research         HTML      live   opt-in\n"
            "\n"
            "4 sources. `local` ones download their catalog once a week and search it on disk.\n"
            "paid is asked only when named with -s: its terms want a word first.\n"
            "named is asked only when named with -s: it has no API.\n"
            "bank: This product uses the Bank API but is not endorsed by the Bank.\n");
  // Styles: the header bold blue through " key", a missing key yellow, an optional one and the
  // opt-in word grey, every note line grey; a set key has none.
  EXPECT_TRUE(styled.starts_with("\x1b[1m\x1b[34mid    category         protocol  search key\x1b[0m\n"));
  EXPECT_NE(styled.find("live   \x1b[90moptional $HF_TOKEN\x1b[0m\n"), std::string::npos);
  EXPECT_NE(styled.find("live   \x1b[33mmissing $FRED_API_KEY\x1b[0m\n"), std::string::npos);
  EXPECT_NE(styled.find("live   \x1b[90mopt-in\x1b[0m\n"), std::string::npos);
  EXPECT_NE(styled.find("\n\x1b[90mnamed is asked only when named with -s: it has no API.\x1b[0m\n"),
            std::string::npos);
  const std::string set = sources_table_text(source_rows(specs, with_keys({CredentialKey::HfToken})), std::nullopt);
  EXPECT_NE(set.find("live   set $HF_TOKEN\n"), std::string::npos);
}

TEST(SourcesListing, ColumnsNeverNarrowerThanTheirHeadingsNorCut) {
  const SourceSpec narrow = row(kind::Live{nullptr}, "a", core::Category::Code, "P");
  EXPECT_EQ(
      lines_of(testing::without_styles(sources_table_text(source_rows(std::span(&narrow, 1), {}), std::nullopt)))[1],
      "a  code     P        live   ");
  const SourceSpec wide = row(kind::Live{nullptr}, "a-very-long-source-identifier", core::Category::Code,
                              "A protocol name longer than any");
  const auto lines =
      lines_of(testing::without_styles(sources_table_text(source_rows(std::span(&wide, 1), {}), std::nullopt)));
  EXPECT_EQ(lines[0], "id                            category protocol                        search key");
  EXPECT_EQ(lines[1], "a-very-long-source-identifier code     A protocol name longer than any live   ");
}

TEST(SourcesListing, NotesWrapTwoColumnsShortOfTheWidth) {
  const auto specs = fixture();
  struct Case {
    std::optional<std::size_t> width;
    std::optional<std::size_t> wrap;
  };
  const Case cases[] = {{100, 98}, {60, 58}, {30, 28}, {22, 20},
                        {10, 20},  {1, 20},  {0, 20},  {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width.value_or(9999));
    const auto lines = lines_of(testing::without_styles(sources_table_text(source_rows(specs, {}), c.width)));
    const auto blank = std::find(lines.begin(), lines.end(), "");
    ASSERT_NE(blank, lines.end());
    std::size_t notes = 0;
    bool wrapped = false;
    for (auto it = blank + 1; it != lines.end(); ++it) {
      const bool continuation = it->starts_with("  ");
      notes += continuation ? 0 : 1;
      wrapped = wrapped || continuation;
      const std::size_t text = it->size() - (continuation ? 2 : 0);
      if (c.wrap) {
        EXPECT_LE(text, *c.wrap) << *it;
      }
    }
    EXPECT_EQ(notes, 4u);
    EXPECT_EQ(wrapped, c.wrap.has_value() && *c.wrap < 90);
  }
  const auto at_30 = lines_of(testing::without_styles(sources_table_text(source_rows(specs, {}), 30)));
  const auto first_note = std::find(at_30.begin(), at_30.end(), "") + 1;
  EXPECT_EQ(*first_note, "4 sources. `local` ones");
  EXPECT_EQ(*(first_note + 1), "  download their catalog once");
}

TEST(SourcesListing, DocumentHasEveryKeyAndNullsForAbsentTexts) {
  const auto specs = fixture();
  const json document = sources_document(source_rows(specs, with_keys({})));
  EXPECT_EQ(document["schema"], "quorvane-sources/1");
  ASSERT_EQ(document["sources"].size(), 4u);
  EXPECT_EQ(document["sources"][1], json::parse(R"({
    "category": "finance", "docs": "https://docs.example/api", "id": "paid", "key": "missing",
    "key_env": "FRED_API_KEY", "name": "paid", "notice": null, "opt_in": "its terms want a word first",
    "protocol": "Paid REST", "search": "live"
  })"));
  EXPECT_EQ(document["sources"][2]["key"], "none");
  EXPECT_TRUE(document["sources"][2]["key_env"].is_null());
  EXPECT_EQ(document["sources"][2]["notice"], "This product uses the Bank API but is not endorsed by the Bank.");
  EXPECT_TRUE(document["sources"][2]["opt_in"].is_null());
}

TEST(SourcesListing, TheRegistryAlignedAndNoKeyValueShown) {
  const auto registry = sources::source_registry();
  core::Credentials credentials;
  for (const CredentialKey key : core::credential_keys) {
    credentials.set(
        key, core::FoundCredential{core::Token{"tok-SECRET"}, core::EnvOrigin{std::string(core::env_name(key))}});
  }
  credentials.set(CredentialKey::KaggleApiToken, core::FoundCredential{core::UserKey{"user-SECRET", "key-SECRET"},
                                                                       core::FileOrigin{"/k/kaggle.json"}});
  const auto rows = source_rows(registry, credentials);
  ASSERT_EQ(rows.size(), registry.size());
  const std::string table = testing::without_styles(sources_table_text(rows, 60));
  const std::string plain = sources_plain_text(rows);
  const std::string document = sources_document(rows).dump();
  for (const std::string* text : {&table, &plain, &document}) EXPECT_EQ(text->find("SECRET"), std::string::npos);

  const auto lines = lines_of(table);
  const std::string& header = lines[0];
  const std::size_t category_at = header.find("category"), protocol_at = header.find("protocol"),
                    search_at = header.find("search"), key_at = header.find(" key") + 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with(std::string(rows[i].id) + " "));
    EXPECT_EQ(line.substr(category_at, rows[i].category.size() + 1), rows[i].category + " ");
    EXPECT_EQ(line.substr(protocol_at, rows[i].protocol.size() + 1), std::string(rows[i].protocol) + " ");
    EXPECT_EQ(line.substr(search_at, rows[i].search.size()), rows[i].search);
    EXPECT_EQ(line[key_at - 1], ' ');
  }
  EXPECT_EQ(lines[rows.size() + 1], "");
  for (const auto& line : lines_of(plain)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << line;
}

TEST(SourcesListing, ListsWithTheKeysOfTheEnvironmentAndTheFile) {
  testing::ScratchFolder scratch;
  testing::EnvChanges env;
  for (const CredentialKey key : core::credential_keys) env.unset(std::string(core::env_name(key)));
  env.set("HOME", scratch.path().string()).unset("KAGGLE_CONFIG_DIR");
  env.set("XDG_CONFIG_HOME", (scratch.path() / "config").string());
  std::filesystem::create_directories(scratch.path() / "config" / "quorvane");
  std::ofstream(scratch.path() / "config" / "quorvane" / "credentials.toml") << "github = \"gh-SECRET\"\n";
  env.set("HF_TOKEN", "hf-SECRET");
  core::OutputSettings settings;
  settings.json = true;
  settings.plain = true;  // JSON wins
  std::string text;
  {
    // Nothing may be asserted while standard output is captured: the report would go there too.
    testing::CaptureFd out(1);
    const bool ok = list_sources(settings).ok();
    text = out.text();
    if (!ok) text = "failed";
  }
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  std::map<std::string, std::string> keys;
  const json document = json::parse(text);
  for (const auto& source : document["sources"]) keys[source["id"]] = source["key"];
  EXPECT_EQ(keys["huggingface"], "set");
  EXPECT_EQ(keys["github"], "set");
  EXPECT_EQ(keys["datacite"], "none");
}

}  // namespace
}  // namespace quorvane::commands
