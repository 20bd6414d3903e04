/*
 * Tests the ArcGIS Hub source at each stage: the search request it builds, how it turns an epoch
 * count into a UTC date, how one feature becomes a dataset record, the rules for the answer as a
 * whole, and one scripted HTTP round trip. The record tests start from the fixture answer, and
 * feature_with patches one feature's properties so that each case changes a single field. The
 * HttpFixture test scripts the host's answer and then inspects only the requests sent after a mark
 * it takes.
 */
#include "sources/arcgis.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// The first feature with its properties varied.
json feature_with(const json& changes) {
  // The feature is copied out of the fixture, so the patch on the next line changes only this copy
  // and every case starts from the same feature.
  json f = testing::source_fixture("arcgis_features.json")["features"][0];
  testing::apply_changes(f["properties"], changes);
  return f;
}

TEST(ArcgisRequest, QueryAndUnclampedLimit) {
  // Zero and 250 show that the limit is sent as written, with no lower or upper clamp.
  for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{250}}) {
    SCOPED_TRACE(limit);
    const auto request = arcgis_request(nullptr, "sea temperature", limit);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://hub.arcgis.com/api/search/v1/collections/dataset/items");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // The query keeps its pair order, q and then limit, and the limit is sent in decimal text.
    EXPECT_EQ(request.query, (core::TextPairs{{"q", "sea temperature"}, {"limit", std::to_string(limit)}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(ArcgisDate, SecondsOrMillisecondsAsAUtcDate) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t time;
    std::optional<std::string> date;
  };
  // The cases fix the cut between the two units: 1700000000 and 1700000000000 give the same day,
  // 100000000000 is still read as seconds and 100000000001 is read as milliseconds. Any time past
  // 9999-12-31, up to the largest count, gives no date.
  const Case cases[] = {
      {1700000000000, "2023-11-14"},
      {1700000000, "2023-11-14"},
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {951782400, "2000-02-29"},     // a leap day of a year divisible by 400
      {4107542400, "2100-03-01"},    // 2100 has no 29 February
      {100000000000, "5138-11-16"},  // the largest count read as seconds
      {100000000001, "1973-03-03"},  // the smallest read as milliseconds
      {253402300799000, "9999-12-31"},
      {253402300800000, std::nullopt},  // year 10000
      {most, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(arcgis_date(c.time), c.date);
  }
}

TEST(ArcgisAnswer, FeaturesBecomeRecords) {
  // Datasets are compared whole, so each field left unset here must also be empty in the result.
  core::Dataset expected;
  expected.title = "Sea Surface Temperature Stations";
  expected.url = "https://hub.arcgis.com/datasets/8f2e1c9a4b7d4e6f9a0b1c2d3e4f5a6b_0";
  expected.description = "Hourly sea surface temperature at coastal buoys.";
  expected.publisher = "California Ocean Protection Council";
  expected.license = "CC-BY-4.0";
  expected.updated = "2023-11-14";
  expected.size_bytes = 524288;
  expected.popularity = 3120;
  const json answer = testing::source_fixture("arcgis_features.json");
  EXPECT_EQ(arcgis_item_to_dataset(answer["features"][0]), expected);

  // The second feature expects no licence, size or popularity, so the comparison requires those
  // fields to stay empty.
  core::Dataset second;
  second.title = "Water temperature grid";
  second.url = "https://hub.arcgis.com/datasets/0a1b2c3d4e5f60718293a4b5c6d7e8f9_3";
  second.description = "Monthly grid";
  second.publisher = "hydro_admin";
  second.updated = "2023-11-14";
  EXPECT_EQ(arcgis_item_to_dataset(answer["features"][1]), second);
}

TEST(ArcgisAnswer, LicenceAndDateRules) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> license;
    std::optional<std::string> updated;
  };
  // Only the exact lowercase texts custom and none drop the licence. A modified value is accepted
  // as a number, as numeric text or as a fraction, which falls on the same day. A negative number,
  // a date text or null gives no date.
  const Case cases[] = {
      {"custom is dropped", {{"license", "custom"}}, std::nullopt, "2023-11-14"},
      {"none is dropped", {{"license", "none"}}, std::nullopt, "2023-11-14"},
      {"only exactly so", {{"license", "None"}}, "None", "2023-11-14"},
      {"modified as text", {{"modified", "1700000000000"}}, "CC-BY-4.0", "2023-11-14"},
      {"modified zero", {{"modified", 0}}, "CC-BY-4.0", "1970-01-01"},
      {"modified as a fraction", {{"modified", 1700000000000.9}}, "CC-BY-4.0", "2023-11-14"},
      {"modified negative", {{"modified", -5}}, "CC-BY-4.0", std::nullopt},
      {"modified as a date text", {{"modified", "2023-11-14"}}, "CC-BY-4.0", std::nullopt},
      {"no modified", {{"modified", nullptr}}, "CC-BY-4.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = arcgis_item_to_dataset(feature_with(c.changes));
    // This stops the case before it dereferences an empty record.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->license, c.license);
    EXPECT_EQ(record->updated, c.updated);
  }
}

TEST(ArcgisAnswer, UnusableFeaturesAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("arcgis_features.json");
  json& features = answer["features"];
  json no_properties = features[0];
  no_properties.erase("properties");
  // Each insert goes to the front, so the unusable features come before the good one, in the
  // reverse order of insertion.
  features.insert(features.begin(), no_properties);
  features.insert(features.begin(), json("feature"));
  features.insert(features.begin(), feature_with({{"id", nullptr}}));
  features.insert(features.begin(), feature_with({{"title", nullptr}}));
  features.insert(features.begin(), feature_with({{"id", "a b"}}));
  // With a limit of 1 the good feature still comes back after five unusable ones, so skipped
  // features do not use up the limit.
  const auto read = read_arcgis_answer(answer, 1);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().title, "Sea Surface Temperature Stations");
}

TEST(ArcgisAnswer, ContainerRules) {
  // An error object, a top-level array and null all fail with the same shape failure, because none
  // of them has a features member.
  for (const json& broken : {json::parse(R"({"code": 400, "description": "bad q"})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto read = read_arcgis_answer(broken, 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), core::FailureKind::shape("no features array"));
  }
  // Once the member is present, an object, a null or an empty array each give an empty success
  // instead of a failure.
  for (const json& features : {json::object(), json(nullptr), json::array()}) {
    SCOPED_TRACE(features.dump());
    const auto read = read_arcgis_answer({{"features", features}}, 10);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
  }
}

class ArcgisSearch : public testing::HttpFixture {};

TEST_F(ArcgisSearch, AsksTheDatasetCollection) {
  script_route("hub.arcgis.com",
               json::array({{{"status", 200}, {"json", testing::source_fixture("arcgis_features.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  // The mark is taken just before the search, so since(mark) returns only the requests this search
  // sent.
  const std::size_t mark = net_.http_requests().size();
  const auto read = search_arcgis({agent_, credentials, cache, false}, "sea temperature", 1);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 1u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/search/v1/collections/dataset/items");
  // The space is encoded as %20, and the limit goes out exactly as it was passed.
  EXPECT_EQ(sent[0]["query"], "q=sea%20temperature&limit=1");
}

}  // namespace
}  // namespace quorvane::sources
