/*
 * Tests for the DBnomics source. dbnomics_request builds the search call and
 * dbnomics_item_to_dataset maps one dataset document into a record, with fallbacks for the title
 * and description. read_dbnomics_answer reads results.docs and stops once the limit is filled.
 * Documents come from one fixed JSON text with changes for each case, and answers put them under
 * results.docs.
 */
#include "sources/dbnomics.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One dataset of the search answer, trimmed to the members that matter plus a few others.
const char* const dataset_doc = R"({
  "code": "WEO",
  "converted_at": "2024-04-17T06:01:11Z",
  "indexed_at": "2024-04-17T06:05:40.123Z",
  "json_data_commit_ref": "5d1c2a0",
  "name": "World Economic Outlook",
  "description": "Projections of <b>growth</b> &amp; inflation.",
  "nb_series": 8000,
  "provider_code": "IMF",
  "provider_name": "International Monetary Fund",
  "type": "dataset",
  "updated_at": "2024-04-16T09:47:23Z"
})";

// Parses a fresh copy of the fixed document for each case, so changes never leak between cases.
json doc(const json& changes = json::object()) {
  json d = json::parse(dataset_doc);
  testing::apply_changes(d, changes);
  return d;
}

// Only results.docs is read. The meta and count members are filler.
json answer(json docs) {
  return {{"_meta", {{"version", "22.1.0"}}}, {"results", {{"docs", std::move(docs)}, {"num_found", 2}, {"start", 0}}}};
}

TEST(DbnomicsRequest, QueryAndLimitAsGiven) {
  // The limit is passed on unchanged, 0 included, and no headers are sent.
  for (const std::uint64_t limit : {std::uint64_t{10}, std::uint64_t{0}, std::uint64_t{250}}) {
    SCOPED_TRACE(limit);
    const auto request = dbnomics_request(nullptr, "consumer prices", limit);
    EXPECT_EQ(request.url, "https://api.db.nomics.world/v22/search");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"q", "consumer prices"}, {"limit", std::to_string(limit)}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(DbnomicsAnswer, DatasetBecomesRecord) {
  core::Dataset expected;
  expected.title = "World Economic Outlook";
  // The link is built from the provider code and the dataset code, and the updated value keeps
  // only the date part.
  expected.url = "https://db.nomics.world/IMF/WEO";
  expected.description = "Projections of growth & inflation.";
  expected.publisher = "International Monetary Fund";
  expected.updated = "2024-04-16";
  EXPECT_EQ(dbnomics_item_to_dataset(doc()), expected);
}

TEST(DbnomicsAnswer, FieldsFallBack) {
  struct Case {
    const char* name;
    json changes;
    const char* title;
    std::optional<std::string> description;
  };
  // Without a description, the series count and the codes make one, as in 8000 series (IMF/WEO). A
  // count given as text also works, but an unreadable or missing count gives no description. A
  // missing name makes the code the title.
  const Case cases[] = {
      {"series count describes", {{"description", nullptr}}, "World Economic Outlook", "8000 series (IMF/WEO)"},
      {"count given as text",
       {{"description", nullptr}, {"nb_series", "12"}},
       "World Economic Outlook",
       "12 series (IMF/WEO)"},
      {"neither gives none",
       {{"description", nullptr}, {"nb_series", nullptr}},
       "World Economic Outlook",
       std::nullopt},
      {"unreadable count gives none",
       {{"description", nullptr}, {"nb_series", "many"}},
       "World Economic Outlook",
       std::nullopt},
      {"code titles", {{"name", nullptr}}, "WEO", "Projections of growth & inflation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = dbnomics_item_to_dataset(doc(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, c.title);
    EXPECT_EQ(record->description, c.description);
  }
  // With the provider name and update time removed, the publisher and date are simply empty, and
  // the record is still made.
  const auto bare = dbnomics_item_to_dataset(doc({{"provider_name", nullptr}, {"updated_at", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
}

TEST(DbnomicsAnswer, ItemsWithoutBothCodesAreSkipped) {
  // Both codes are needed to build the link, so a document lacking either, or one that is not an
  // object, gives no record.
  EXPECT_EQ(dbnomics_item_to_dataset(doc({{"code", nullptr}})), std::nullopt);
  EXPECT_EQ(dbnomics_item_to_dataset(doc({{"provider_code", nullptr}})), std::nullopt);
  EXPECT_EQ(dbnomics_item_to_dataset(json("WEO")), std::nullopt);
}

TEST(DbnomicsAnswer, ContainerRules) {
  // Results that are an array, a missing results member, and a top-level array or null all give
  // the same shape failure.
  for (const json& broken :
       {json::parse(R"({"results": []})"), json::parse(R"({"message": "down"})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_dbnomics_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results.docs"));
  }
  // docs that are null, an object, a string or an empty array read as an empty result.
  for (const json& docs : {json(nullptr), json::object(), json("x"), json::array()}) {
    SCOPED_TRACE(docs.dump());
    const auto result = read_dbnomics_answer(answer(docs), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

TEST(DbnomicsAnswer, SkippedItemsDoNotCountTowardTheLimit) {
  // Worked case with limit 2: the document without a code is skipped without counting, A and B
  // fill the limit, and C is not read.
  const json docs =
      json::array({doc({{"code", nullptr}}), doc({{"code", "A"}}), doc({{"code", "B"}}), doc({{"code", "C"}})});
  const auto result = read_dbnomics_answer(answer(docs), 2);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].url, "https://db.nomics.world/IMF/A");
  EXPECT_EQ((*result)[1].url, "https://db.nomics.world/IMF/B");
}

}  // namespace
}  // namespace quorvane::sources
