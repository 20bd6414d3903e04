/*
 * Checks the GBIF dataset search source at each of its layers. gbif_request builds the search
 * call, gbif_license and gbif_item_to_dataset turn one registry dataset into a record,
 * read_gbif_answer walks the results array up to a limit, and search_gbif joins them over the HTTP
 * fixture. The parsing tests start from one good registry dataset and patch single members through
 * item, so each case differs from a known record only by what it names.
 */
#include "sources/gbif.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One dataset of the registry's search answer, trimmed to the members that matter plus a few others.
const char* const registry_dataset = R"({
  "key": "50c9509d-22c7-4a22-a47d-8c48425ef4a7",
  "title": "iNaturalist Research-grade Observations",
  "description": "Observations from iNaturalist.org, an online social network of people sharing <b>biodiversity</b> information.",
  "type": "OCCURRENCE",
  "hostingOrganizationKey": "28eb1a3f-1c15-4a95-931a-4af90ecb574d",
  "hostingOrganizationTitle": "iNaturalist.org",
  "publishingOrganizationKey": "28eb1a3f-1c15-4a95-931a-4af90ecb574d",
  "publishingOrganizationTitle": "iNaturalist.org",
  "publishingCountry": "US",
  "license": "http://creativecommons.org/licenses/by-nc/4.0/legalcode",
  "doi": "10.15468/ab3s5x",
  "keywords": ["citizen science"],
  "modified": "2024-05-06T07:08:09.000+0000",
  "recordCount": 150000000
})";

// Parses the sample afresh on each call before applying the changes, so every case edits its own
// copy.
json item(const json& changes = json::object()) {
  json i = json::parse(registry_dataset);
  testing::apply_changes(i, changes);
  return i;
}

// Wraps results in the registry's paging envelope. The cut case below shows that the limit passed
// to read_gbif_answer, not count, decides how many records come back.
json answer(json results) {
  return {{"offset", 0}, {"limit", 10}, {"endOfRecords", false}, {"count", 2}, {"results", std::move(results)}};
}

TEST(GbifRequest, QueryAndClampedLimit) {
  // The limit is clamped into 1..1000 before it is sent: 0 goes out as 1 and 1001 as 1000, while
  // the bounds themselves pass unchanged.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {10, "10"}, {0, "1"}, {100, "100"}, {1000, "1000"}, {1001, "1000"}};
  for (const auto& [limit, sent] : cases) {
    SCOPED_TRACE(limit);
    const auto request = gbif_request(nullptr, "bird observations", limit);
    EXPECT_EQ(request.url, "https://api.gbif.org/v1/dataset/search");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // The query goes out as q followed by limit, in that order, and the request carries no headers
    // at all.
    EXPECT_EQ(request.query, (core::TextPairs{{"q", "bird observations"}, {"limit", sent}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(GbifAnswer, DatasetBecomesRecord) {
  // The full sample maps as follows: the title is copied and the url is the dataset page built
  // from key. Markup is stripped from description, and the publisher comes from
  // publishingOrganizationTitle. The licence address becomes a short identifier, and modified is
  // cut to its date.
  core::Dataset expected;
  expected.title = "iNaturalist Research-grade Observations";
  expected.url = "https://www.gbif.org/dataset/50c9509d-22c7-4a22-a47d-8c48425ef4a7";
  expected.description =
      "Observations from iNaturalist.org, an online social network of people sharing biodiversity information.";
  expected.publisher = "iNaturalist.org";
  expected.doi = "10.15468/ab3s5x";
  expected.license = "CC-BY-NC-4.0";
  expected.updated = "2024-05-06";
  EXPECT_EQ(gbif_item_to_dataset(item()), expected);

  // Each optional member set to null leaves its field absent, while the record is still made; only
  // a missing title or key drops it, as UnusableDatasetsAreSkipped shows.
  const auto bare = gbif_item_to_dataset(item({{"description", nullptr},
                                               {"doi", nullptr},
                                               {"publishingOrganizationTitle", nullptr},
                                               {"license", nullptr},
                                               {"modified", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->license, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
}

TEST(GbifAnswer, LicenceAddressesBecomeShortIdentifiers) {
  // http addresses ending in legalcode are shortened whatever their case. An https address, one
  // without legalcode and any other text are kept as written. The exact words UNSPECIFIED and
  // unsupported mean no licence.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://creativecommons.org/licenses/by/4.0/legalcode", "CC-BY-4.0"},
      {"HTTP://CREATIVECOMMONS.ORG/LICENSES/BY/4.0/LEGALCODE", "CC-BY-4.0"},
      {"http://creativecommons.org/licenses/by-nc/4.0/legalcode", "CC-BY-NC-4.0"},
      {"http://creativecommons.org/publicdomain/zero/1.0/legalcode", "CC0-1.0"},
      {"https://creativecommons.org/licenses/by/4.0/legalcode",
       "https://creativecommons.org/licenses/by/4.0/legalcode"},
      {"http://creativecommons.org/licenses/by/4.0/", "http://creativecommons.org/licenses/by/4.0/"},
      {"UNSPECIFIED", std::nullopt},
      {"unsupported", std::nullopt},
      {"Unspecified licence", "Unspecified licence"},
      {"CC-BY-SA-4.0", "CC-BY-SA-4.0"},
  };
  for (const auto& [text, license] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(gbif_license(text), license);
    // Each case is checked through gbif_license alone and again inside a whole dataset, so the
    // record path must apply the same mapping.
    const auto record = gbif_item_to_dataset(item({{"license", text}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->license, license);
  }
}

TEST(GbifAnswer, UnusableDatasetsAreSkipped) {
  // A dataset is dropped when title or key is null, when key holds a space, or when the item is
  // not an object at all.
  EXPECT_EQ(gbif_item_to_dataset(item({{"title", nullptr}})), std::nullopt);
  EXPECT_EQ(gbif_item_to_dataset(item({{"key", nullptr}})), std::nullopt);
  EXPECT_EQ(gbif_item_to_dataset(item({{"key", "a b"}})), std::nullopt);
  EXPECT_EQ(gbif_item_to_dataset(json::array()), std::nullopt);
}

TEST(GbifAnswer, ContainerRules) {
  // A top-level answer without a results array is a shape failure rather than an empty list,
  // whether it is an object lacking the member, an array or a plain string.
  for (const json& broken : {json::parse(R"({"count": 0})"), json::array({item()}), json("x")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_gbif_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  }
  // A results member that is null, an object or an empty array is read as no results, not as a
  // failure.
  for (const json& results : {json(nullptr), json::object(), json::array()}) {
    SCOPED_TRACE(results.dump());
    const auto result = read_gbif_answer(answer(results), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  // The first item is skipped for its null key, and the limit of 2 then stops after two usable
  // records, leaving out the fourth.
  const auto cut = read_gbif_answer(answer({item({{"key", nullptr}}), item(), item(), item()}), 2);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 2u);
}

class GbifSearch : public testing::HttpFixture {};

TEST_F(GbifSearch, AsksOnceAndNeverAgain) {
  // The host answers 500. The test pins that search_gbif sends exactly one request and reports
  // that status, so a server error is not retried.
  script_route("api.gbif.org", json::array({{{"status", 500}, {"body", "{}"}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_gbif(context, "bird (sea)", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(500));
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/v1/dataset/search");
  // Spaces in the query are percent-encoded as %20, while its parentheses pass through unencoded.
  EXPECT_EQ(sent[0]["query"], "q=bird%20(sea)&limit=10");
}

}  // namespace
}  // namespace quorvane::sources
