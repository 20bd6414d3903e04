/*
 * Tests for the data.gov source. The presence of a data.gov key picks one of two search endpoints,
 * and datagov_item_to_dataset maps one result, with its nested dcat record, into a record.
 * read_datagov_answer skips unusable results and stops at the limit, and search_datagov sends the
 * request over a scripted network. Results come from a shared fixture file and are varied per
 * case, either at their top level or inside dcat. The search tests check that the key reaches only
 * the gateway host, even across a redirect.
 */
#include "sources/datagov.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Takes the result at the given index from the fixture's results array and applies the changes at
// its top level.
json result(int index, const json& changes = json::object()) {
  json r = testing::source_fixture("datagov_results.json")["results"][index];
  testing::apply_changes(r, changes);
  return r;
}

// The first result with its dcat record varied.
json with_dcat(const json& changes) {
  json r = result(0);
  // Changes apply inside the dcat member only, and the rest of the result stays as in the fixture.
  testing::apply_changes(r["dcat"], changes);
  return r;
}

// Holds only the data.gov key, recorded as coming from the DATAGOV_API_KEY environment variable.
core::Credentials with_key(core::Credential credential) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::DatagovApiKey, {std::move(credential), core::EnvOrigin{"DATAGOV_API_KEY"}});
  return credentials;
}

TEST(DatagovRequest, KeyedAndKeylessForms) {
  struct Case {
    const char* name;
    core::Credentials credentials;
    const char* url;
    std::optional<std::string> key_header;
  };
  // Without a data.gov key the request goes to the catalogue's own search with no headers. With
  // one, in either credential form, it goes to the gateway. A key stored under another name, here
  // a GitHub token, is treated as no key.
  const Case cases[] = {
      {"no key: the catalogue's own search", core::Credentials{}, "https://catalog.data.gov/search", std::nullopt},
      {"a token", with_key(core::Token{"k-123"}), "https://api.gsa.gov/technology/datagov/v4/search", "k-123"},
      {"a user and key pair sends the key", with_key(core::UserKey{"someone", "k-456"}),
       "https://api.gsa.gov/technology/datagov/v4/search", "k-456"},
      {"another key does not count",
       [] {
         core::Credentials other;
         other.set(core::CredentialKey::GithubToken, {core::Token{"gh"}, core::EnvOrigin{"GITHUB_TOKEN"}});
         return other;
       }(),
       "https://catalog.data.gov/search", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is passed as per_page unchanged, 0 and 500 included, so no clamping happens here.
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{500}}) {
      const auto request = datagov_request(nullptr, c.credentials, "sea temperature", limit);
      EXPECT_EQ(request.method, core::Method::Get);
      EXPECT_EQ(request.url, c.url);
      EXPECT_EQ(request.timeout, std::chrono::seconds(15));
      EXPECT_EQ(request.query, (core::TextPairs{{"q", "sea temperature"}, {"per_page", std::to_string(limit)}}));
      if (c.key_header) {
        // The gateway header is spelled X-Api-Key, and it must be the only header and be marked as
        // a credential header.
        EXPECT_EQ(request.headers, (core::TextPairs{{"X-Api-Key", *c.key_header}}));
        EXPECT_TRUE(core::is_credential_header(request, "X-Api-Key"));
      } else {
        EXPECT_TRUE(request.headers.empty());
      }
    }
  }
}

TEST(DatagovAnswer, ResultsBecomeRecords) {
  const auto first = datagov_item_to_dataset(result(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Sea Surface Temperature - Optimum Interpolation v2.1");
  EXPECT_EQ(first->url, "https://catalog.data.gov/dataset/sea-surface-temperature-optimum-interpolation-v2-1");
  ASSERT_TRUE(first->description);
  // The description must begin with the fixture's first sentence and must hold no double
  // asterisks.
  EXPECT_EQ(first->description->rfind("The NOAA 1/4\u00b0 daily Optimum Interpolation Sea Surface Temperature.", 0), 0u)
      << *first->description;
  EXPECT_EQ(first->description->find("**"), std::string::npos) << *first->description;
  EXPECT_EQ(first->doi, "10.25921/re9p-pt57");
  EXPECT_EQ(first->publisher, "DOC/NOAA/NESDIS/NCEI");
  EXPECT_EQ(first->license, "https://creativecommons.org/publicdomain/zero/1.0/");
  EXPECT_EQ(first->updated, "2024-05-01");
  // Popularity is read as a number, and size stays empty because the fixture gives none.
  EXPECT_EQ(first->popularity, 1432u);
  EXPECT_EQ(first->size_bytes, std::nullopt);
  EXPECT_EQ(first->aliases, (std::vector<std::string>{"https://www.ncei.noaa.gov/products/optimum-interpolation-sst"}));

  core::Dataset second;
  second.title = "Coastal Water Temperature Guide";
  second.url = "https://catalog.data.gov/dataset/coastal-water-temperature-guide";
  second.publisher = "NOAA NCEI";
  second.doi = "10.7289/v5xyz123";
  // The second result's updated value R/P1M is kept as it stands, not turned into a date.
  second.updated = "R/P1M";
  EXPECT_EQ(datagov_item_to_dataset(result(1)), second);
}

TEST(DatagovAnswer, DoiFromItsThreePlaces) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> doi;
    std::vector<std::string> aliases;
  };
  const std::string landing = "https://www.ncei.noaa.gov/products/optimum-interpolation-sst";
  // DOI sources in order: the dcat DOI member, then an identifier with a doi: prefix, then a
  // landing page that is a doi.org link. Each is lowercased. A landing page, when present, always
  // becomes the only alias, even when it yields no DOI.
  const Case cases[] = {
      {"the DOI member first", json::object(), "10.25921/re9p-pt57", {landing}},
      {"then the identifier", {{"DOI", nullptr}, {"identifier", "doi:10.1000/ID"}}, "10.1000/id", {landing}},
      {"a landing page that is no DOI link gives none", {{"DOI", nullptr}}, std::nullopt, {landing}},
      {"a DOI link as landing page",
       {{"DOI", nullptr}, {"identifier", "C01606"}, {"landingPage", "https://doi.org/10.2000/LP"}},
       "10.2000/lp",
       {"https://doi.org/10.2000/LP"}},
      {"a bare DOI as landing page is not read",
       {{"DOI", nullptr}, {"landingPage", "10.2000/lp"}},
       std::nullopt,
       {"10.2000/lp"}},
      {"no landing page, no alias", {{"landingPage", nullptr}}, "10.25921/re9p-pt57", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = datagov_item_to_dataset(with_dcat(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
    EXPECT_EQ(record->aliases, c.aliases);
  }
}

TEST(DatagovAnswer, PlaceholdersAndFallBacks) {
  // The placeholder text counts even with spaces around it and then gives no description, but a
  // longer text that merely starts with it is kept.
  const auto no_description = datagov_item_to_dataset(result(0, {{"description", " No description found "}}));
  ASSERT_TRUE(no_description);
  EXPECT_EQ(no_description->description, std::nullopt);
  const auto longer = datagov_item_to_dataset(result(0, {{"description", "No description found here"}}));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->description, "No description found here");

  // A license link ending in unknown-license is dropped. One that only holds that word earlier in
  // its path is kept.
  const auto unknown = datagov_item_to_dataset(with_dcat({{"license", "https://x.org/licenses/unknown-license"}}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->license, std::nullopt);
  const auto known = datagov_item_to_dataset(with_dcat({{"license", "https://x.org/unknown-license/cc0"}}));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->license, "https://x.org/unknown-license/cc0");

  // With no dcat publisher, or no dcat at all, the publisher falls back to the organisation name.
  // Without dcat there is also no DOI and no alias.
  const auto organisation = datagov_item_to_dataset(with_dcat({{"publisher", nullptr}}));
  ASSERT_TRUE(organisation);
  EXPECT_EQ(organisation->publisher, "National Oceanic and Atmospheric Administration");
  const auto without_dcat = datagov_item_to_dataset(result(0, {{"dcat", nullptr}}));
  ASSERT_TRUE(without_dcat);
  EXPECT_EQ(without_dcat->publisher, "National Oceanic and Atmospheric Administration");
  EXPECT_EQ(without_dcat->doi, std::nullopt);
  EXPECT_TRUE(without_dcat->aliases.empty());
}

TEST(DatagovAnswer, UnusableResultsAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("datagov_results.json");
  json& results = answer["results"];
  // Each insert goes to the front, so the list starts with a slug with a space, then a missing
  // title, then a missing slug. With limit 1 these three are skipped, and the first fixture result
  // still fills the place.
  results.insert(results.begin(), result(0, {{"slug", nullptr}}));
  results.insert(results.begin(), result(0, {{"title", nullptr}}));
  results.insert(results.begin(), result(0, {{"slug", "two words"}}));
  const auto read = read_datagov_answer(answer, 1);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().title, "Sea Surface Temperature - Optimum Interpolation v2.1");
}

TEST(DatagovAnswer, ContainerRules) {
  // Unlike an empty array, results that are an object or null, a missing results member, or a
  // top-level array or null all fail with the same shape error.
  for (const json& broken : {json::parse(R"({"results": {}})"), json::parse(R"({"results": null})"),
                             json::parse(R"({"error": "bad"})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto read = read_datagov_answer(broken, 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), core::FailureKind::shape("no results array"));
  }
  const auto empty = read_datagov_answer(json::parse(R"({"results": []})"), 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

class DatagovSearch : public testing::HttpFixture {};

TEST_F(DatagovSearch, KeyGoesOnlyToTheGatewayAndNotThroughARedirect) {
  const json answer = testing::source_fixture("datagov_results.json");
  // The gateway redirects through a Location header to the catalogue host, which answers with the
  // two fixture results.
  net_.script({{"routes",
                {{{"host", "api.gsa.gov"},
                  {"responses", {{{"status", 302}, {"headers", {{"Location", "https://catalog.data.gov/search"}}}}}}},
                 {{"host", "catalog.data.gov"}, {"responses", {{{"status", 200}, {"json", answer}}}}}}}});
  const auto credentials = with_key(core::Token{"secret-key-1"});
  const std::filesystem::path cache;
  // Requests recorded before this point are excluded when counting, so only this search's requests
  // are checked.
  const std::size_t mark = net_.http_requests().size();
  const auto read = search_datagov({agent_, credentials, cache, false}, "sea", 10);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["host"], "api.gsa.gov");
  EXPECT_EQ(sent[0]["path"], "/technology/datagov/v4/search");
  EXPECT_EQ(sent[0]["query"], "q=sea&per_page=10");
  EXPECT_EQ(header(sent[0], "X-Api-Key"), "secret-key-1");
  EXPECT_EQ(sent[1]["host"], "catalog.data.gov");
  EXPECT_EQ(header(sent[1], "X-Api-Key"), "<absent>");
}

TEST_F(DatagovSearch, WithoutAKeyAsksTheCatalogue) {
  script_route("catalog.data.gov",
               json::array({{{"status", 200}, {"json", testing::source_fixture("datagov_results.json")}}}));
  // With empty credentials a single request goes straight to the catalogue, and no key header is
  // sent.
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const std::size_t mark = net_.http_requests().size();
  const auto read = search_datagov({agent_, credentials, cache, false}, "sea", 10);
  ASSERT_TRUE(read.ok()) << read.error();
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/search");
  EXPECT_EQ(sent[0]["query"], "q=sea&per_page=10");
  EXPECT_EQ(header(sent[0], "X-Api-Key"), "<absent>");
}

}  // namespace
}  // namespace quorvane::sources
