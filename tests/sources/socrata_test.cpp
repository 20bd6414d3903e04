/*
 * Checks the Socrata discovery adapter without a network. It covers the request socrata_request
 * builds, how socrata_result_to_dataset maps one catalogue result to a Dataset or to nothing, and
 * how read_socrata_answer checks the answer's shape and caps the records. The helper result builds
 * one complete sample result and patches its resource object and the result itself, so each test
 * changes only the members it is about.
 */
#include "sources/socrata.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Tests set a member to null through these patches to make the mapping treat it as missing.
json result(const json& resource_changes = json::object(), const json& changes = json::object()) {
  json r = {
      {"resource",
       {{"name", "Crimes - 2001 to Present"},
        {"id", "ijzp-q8t2"},
        {"description", "Reported incidents of crime."},
        {"attribution", "Chicago Police Department"},
        {"type", "dataset"},
        {"updatedAt", "2024-01-02T05:06:07.000Z"},
        {"download_count", 12345}}},
      {"classification", {{"categories", json::array({"public safety"})}}},
      {"metadata", {{"domain", "data.cityofchicago.org"}, {"license", "Public Domain"}}},
      {"permalink", "https://data.cityofchicago.org/d/ijzp-q8t2"},
      {"link", "https://data.cityofchicago.org/Public-Safety/Crimes-2001-to-Present/ijzp-q8t2"},
  };
  testing::apply_changes(r["resource"], resource_changes);
  testing::apply_changes(r, changes);
  return r;
}

TEST(SocrataFamily, RequestAsksDiscoveryForDatasets) {
  // The base URL gets /api/catalog/v1 appended. The query asks for datasets only, with the limit
  // as decimal text, no headers and a 15-second timeout.
  const auto request = socrata_request(nullptr, "https://api.us.example.com", "crime", 25);
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.url, "https://api.us.example.com/api/catalog/v1");
  EXPECT_EQ(request.query, (core::TextPairs{{"q", "crime"}, {"only", "dataset"}, {"limit", "25"}}));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
}

// On the sample, the title comes from resource.name, the url from link, the alias from permalink
// and the publisher from attribution. The licence comes from metadata.license, updated is the date
// part of updatedAt, and popularity is download_count. Categories and type are not carried over.
TEST(SocrataFamily, ResultBecomesRecord) {
  core::Dataset expected;
  expected.title = "Crimes - 2001 to Present";
  expected.url = "https://data.cityofchicago.org/Public-Safety/Crimes-2001-to-Present/ijzp-q8t2";
  expected.description = "Reported incidents of crime.";
  expected.publisher = "Chicago Police Department";
  expected.license = "Public Domain";
  expected.updated = "2024-01-02";
  expected.popularity = 12345;
  expected.aliases = {"https://data.cityofchicago.org/d/ijzp-q8t2"};
  EXPECT_EQ(socrata_result_to_dataset(result()), expected);
}

// Without link, the permalink becomes the url and is still listed as an alias, so the alias can
// equal the url. Without permalink there is no alias, and with neither the result is skipped.
TEST(SocrataFamily, PermalinkStandsInForTheLinkAndStaysAnAlias) {
  const auto d = socrata_result_to_dataset(result({}, {{"link", nullptr}}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->url, "https://data.cityofchicago.org/d/ijzp-q8t2");
  EXPECT_EQ(d->aliases, (std::vector<std::string>{"https://data.cityofchicago.org/d/ijzp-q8t2"}));
  const auto link_only = socrata_result_to_dataset(result({}, {{"permalink", nullptr}}));
  ASSERT_TRUE(link_only);
  EXPECT_TRUE(link_only->aliases.empty());
  EXPECT_EQ(socrata_result_to_dataset(result({}, {{"link", nullptr}, {"permalink", nullptr}})), std::nullopt);
}

// A null or empty attribution falls back to metadata.domain; with no domain as well, the publisher
// stays empty.
TEST(SocrataFamily, PublisherFallsBackToTheDomain) {
  EXPECT_EQ(socrata_result_to_dataset(result({{"attribution", nullptr}}))->publisher, "data.cityofchicago.org");
  EXPECT_EQ(socrata_result_to_dataset(result({{"attribution", ""}}))->publisher, "data.cityofchicago.org");
  EXPECT_EQ(socrata_result_to_dataset(result({{"attribution", nullptr}}, {{"metadata", json::object()}}))->publisher,
            std::nullopt);
}

TEST(SocrataFamily, ResultsWithoutNameOrUsableLinkAreSkipped) {
  EXPECT_EQ(socrata_result_to_dataset(result({{"name", nullptr}})), std::nullopt);
  // A link with no scheme and a space is not usable, and the result is skipped even though its
  // permalink is still present.
  EXPECT_EQ(socrata_result_to_dataset(result({}, {{"link", "data.example.org/x y"}})), std::nullopt);
}

// Anything without a results member, including a non-object answer, fails with the Shape kind. A
// results member that is an object, null or an empty array gives an empty list instead.
TEST(SocrataFamily, AnswerShapes) {
  for (const json& bad : {json{{"resultSetSize", 0}}, json::array(), json("results")}) {
    const auto answer = read_socrata_answer(bad, 10);
    ASSERT_FALSE(answer.ok()) << bad.dump();
    EXPECT_EQ(answer.error(), core::FailureKind::shape("no results array"));
  }
  for (const json& empty :
       {json{{"results", json::object()}}, json{{"results", nullptr}}, json{{"results", json::array()}}}) {
    const auto answer = read_socrata_answer(empty, 10);
    ASSERT_TRUE(answer.ok()) << empty.dump();
    EXPECT_TRUE(answer->empty());
  }
}

TEST(SocrataFamily, StopsAtPerSource) {
  json results = json::array();
  for (int i = 0; i < 4; ++i) results.push_back(result({{"name", "Table " + std::to_string(i)}}));
  // resultSetSize says 4 but the cap is 2, so only the first two results are kept, in answer
  // order, and the second is Table 1.
  const auto answer = read_socrata_answer({{"results", results}, {"resultSetSize", 4}}, 2);
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[1].title, "Table 1");
}

}  // namespace
}  // namespace quorvane::sources
