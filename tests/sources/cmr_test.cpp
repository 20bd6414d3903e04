/*
 * Checks the CMR collection-search adapter at three levels: the HTTP request that cmr_request
 * builds from a query and a limit, the mapping of one UMM JSON collection to a core::Dataset by
 * cmr_item_to_dataset, and the reading of a whole answer by read_cmr_answer. The item helper
 * starts every record case from the same parsed collection and patches its "umm" and "meta" parts,
 * so each case differs from the full record only in the members it names. The last two tests run
 * search_cmr end to end against a scripted HTTP route and inspect what was sent.
 */
#include "sources/cmr.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One collection of the UMM JSON answer, trimmed to the members that matter plus a few others.
const char* const collection = R"({
  "meta": {
    "revision-id": 12,
    "deleted": false,
    "format": "application/vnd.nasa.cmr.umm+json",
    "provider-id": "POCLOUD",
    "native-id": "MODIS_AQUA_L3_SST_THERMAL_DAILY_4KM_NIGHTTIME_V2019.0",
    "concept-id": "C1996881146-POCLOUD",
    "revision-date": "2023-08-17T10:11:12.345Z"
  },
  "umm": {
    "ShortName": "MODIS_AQUA_L3_SST_THERMAL_DAILY_4KM_NIGHTTIME_V2019.0",
    "Version": "2019.0",
    "EntryTitle": "MODIS Aqua Level 3 SST Thermal IR Daily 4km Nighttime V2019.0",
    "Abstract": "Sea surface temperature &amp; quality flags from the <i>MODIS</i> instrument.",
    "DOI": {"DOI": "10.5067/MODAM-1D4N9", "Authority": "https://doi.org"},
    "DataCenters": [
      {"Roles": ["DISTRIBUTOR"], "ShortName": "NASA/JPL/PODAAC-DIST"},
      {"Roles": ["ARCHIVER", "DISTRIBUTOR"], "ShortName": "NASA/JPL/PODAAC"}
    ],
    "DataDates": [
      {"Date": "2019-12-01T00:00:00.000Z", "Type": "CREATE"},
      {"Date": "2022-03-04T05:06:07.000Z", "Type": "UPDATE"}
    ]
  }
})";

// The collection with changes to its "umm" and "meta" members (null removes a member).
json item(const json& umm_changes = json::object(), const json& meta_changes = json::object()) {
  // Parsed afresh on each call, so one case's changes never carry over into another's.
  json i = json::parse(collection);
  testing::apply_changes(i["umm"], umm_changes);
  testing::apply_changes(i["meta"], meta_changes);
  return i;
}

// A distinct title and concept-id for each n lets the list tests tell which collections survived
// and in what order.
json numbered(int n) {
  return item({{"EntryTitle", "Collection " + std::to_string(n)}}, {{"concept-id", "C" + std::to_string(n) + "-PROV"}});
}

// The keyword keeps its quotes only when the trimmed query is one quoted phrase, with quotes at
// its two ends and nowhere else. Otherwise each quote becomes a space and the spaces beside it
// stay, so "arctic \"sea\" ice" becomes "arctic  sea  ice" with two spaces at each join. Trimming
// happens before this step, not after, which is why a lone quote leaves " ". The page size is the
// limit held to 1..2000, so 2500 gives "2000" and 0 gives "1".
TEST(CmrRequest, KeywordPageSizeAndClientId) {
  struct Case {
    const char* name;
    const char* query;
    std::uint64_t limit;
    const char* keyword;
    const char* page_size;
  };
  const Case cases[] = {
      {"plain words", "sea ice", 10, "sea ice", "10"},
      {"one quoted phrase keeps its quotes", "\"sea ice\"", 10, "\"sea ice\"", "10"},
      {"a lone quote becomes a space", "sea\"ice", 10, "sea ice", "10"},
      {"quoted word inside a longer query", "arctic \"sea\" ice", 10, "arctic  sea  ice", "10"},
      {"quotes at both ends with one inside", "\"sea\" \"ice\"", 10, " sea   ice ", "10"},
      {"a single quote character", "\"", 10, " ", "10"},
      {"trimmed first", "  \"sea ice\"\t", 10, "\"sea ice\"", "10"},
      {"spaces around", "  sea ice ", 10, "sea ice", "10"},
      {"limit above the page", "x", 2500, "x", "2000"},
      {"limit zero", "x", 0, "x", "1"},
      {"largest page", "x", 2000, "x", "2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = cmr_request(nullptr, c.query, c.limit);
    // URL, method, the 15-second timeout and the Client-Id header are the same for every query;
    // only keyword and page_size vary.
    EXPECT_EQ(request.url, "https://cmr.earthdata.nasa.gov/search/collections.umm_json");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"keyword", c.keyword}, {"page_size", c.page_size}}));
    EXPECT_EQ(request.headers, (core::TextPairs{{"Client-Id", "quorvane"}}));
  }
}

// The full collection exercises each derived field. The Abstract loses its HTML tag and its
// "&amp;" becomes "&". The publisher is the ARCHIVER centre, not the first one listed. The DOI is
// lower-cased, the UPDATE date is cut to its day, and the URL is the concept page built from the
// concept-id.
TEST(CmrAnswer, CollectionBecomesRecord) {
  core::Dataset expected;
  expected.title = "MODIS Aqua Level 3 SST Thermal IR Daily 4km Nighttime V2019.0";
  expected.url = "https://cmr.earthdata.nasa.gov/search/concepts/C1996881146-POCLOUD.html";
  expected.description = "Sea surface temperature & quality flags from the MODIS instrument.";
  expected.publisher = "NASA/JPL/PODAAC";
  expected.doi = "10.5067/modam-1d4n9";
  expected.updated = "2022-03-04";
  EXPECT_EQ(cmr_item_to_dataset(item()), expected);

  // Removing the optional members empties those fields instead of dropping the record. The
  // revision-date is removed too, because updated falls back to it.
  const auto bare = cmr_item_to_dataset(
      item({{"Abstract", nullptr}, {"DOI", nullptr}, {"DataCenters", nullptr}, {"DataDates", nullptr}},
           {{"revision-date", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
  EXPECT_EQ(bare->license, std::nullopt);
}

// Publisher is the ShortName of the first centre whose Roles array holds exactly "ARCHIVER"; only
// when none does is the first centre used. A Roles string instead of an array never matches. An
// archiver without a ShortName yields no publisher rather than falling back to the first centre.
TEST(CmrAnswer, PublisherIsTheArchiverElseTheFirstCentre) {
  struct Case {
    const char* name;
    json centres;
    std::optional<std::string> publisher;
  };
  const Case cases[] = {
      {"archiver named second", json::parse(R"([{"Roles": ["DISTRIBUTOR"], "ShortName": "DIST"},
                                                {"Roles": ["ARCHIVER"], "ShortName": "ARCH"}])"),
       "ARCH"},
      {"no archiver", json::parse(R"([{"Roles": ["DISTRIBUTOR"], "ShortName": "DIST"},
                                      {"Roles": ["ORIGINATOR"], "ShortName": "ORIG"}])"),
       "DIST"},
      {"role compared exactly", json::parse(R"([{"Roles": ["DISTRIBUTOR"], "ShortName": "DIST"},
                                                {"Roles": ["archiver"], "ShortName": "LOWER"}])"),
       "DIST"},
      {"roles not an array", json::parse(R"([{"Roles": "DISTRIBUTOR", "ShortName": "DIST"},
                                             {"Roles": "ARCHIVER", "ShortName": "ARCH"}])"),
       "DIST"},
      {"first archiver of two", json::parse(R"([{"Roles": ["ARCHIVER"], "ShortName": "A1"},
                                                {"Roles": ["ARCHIVER"], "ShortName": "A2"}])"),
       "A1"},
      {"archiver without a name", json::parse(R"([{"Roles": ["DISTRIBUTOR"], "ShortName": "DIST"},
                                                  {"Roles": ["ARCHIVER"]}])"),
       std::nullopt},
      {"empty", json::array(), std::nullopt},
      {"not an array", json::object({{"ShortName", "X"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = cmr_item_to_dataset(item({{"DataCenters", c.centres}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->publisher, c.publisher);
  }
}

// Only entries typed exactly "UPDATE" whose Date reads as a date take part, and the latest of them
// wins wherever it is listed. Unreadable dates such as "unknown" or "2099 or so" are skipped, not
// compared. With no such entry, the meta revision-date is used, cut to "2023-08-17".
TEST(CmrAnswer, UpdatedIsTheLatestUpdateDateElseTheRevisionDate) {
  struct Case {
    const char* name;
    json dates;
    std::optional<std::string> updated;
  };
  // Compared as text, "20220601" would sort after "2022-07-20T00:00:00Z" because "0" follows "-";
  // the expected 2022-07-20 rules out that order.
  const Case cases[] = {
      {"create and update", json::parse(R"([{"Date": "2019-12-01", "Type": "CREATE"},
                                            {"Date": "2022-03-04T00:00:00Z", "Type": "UPDATE"}])"),
       "2022-03-04"},
      {"two updates, the later listed last", json::parse(R"([{"Date": "2019-12-01", "Type": "CREATE"},
                                                             {"Date": "2022-07-20T00:00:00.000Z", "Type": "UPDATE"},
                                                             {"Date": "2022-09-07T00:00:00.000Z", "Type": "UPDATE"}])"),
       "2022-09-07"},
      {"two updates, the later listed first", json::parse(R"([{"Date": "2022-09-07T00:00:00.000Z", "Type": "UPDATE"},
                                                              {"Date": "2022-07-20T00:00:00.000Z", "Type": "UPDATE"}])"),
       "2022-09-07"},
      {"an update that reads as no date is passed over", json::parse(R"([{"Date": "unknown", "Type": "UPDATE"},
                                                                         {"Date": "2022-07-20", "Type": "UPDATE"}])"),
       "2022-07-20"},
      {"nor does it win when listed last", json::parse(R"([{"Date": "2022-07-20", "Type": "UPDATE"},
                                                          {"Date": "2099 or so", "Type": "UPDATE"}])"),
       "2022-07-20"},
      {"compared as dates, not as written", json::parse(R"([{"Date": "2022-07-20T00:00:00Z", "Type": "UPDATE"},
                                                           {"Date": "20220601", "Type": "UPDATE"}])"),
       "2022-07-20"},
      {"no update reads as a date", json::parse(R"([{"Date": "soon", "Type": "UPDATE"}])"), "2023-08-17"},
      {"only create", json::parse(R"([{"Date": "2019-12-01", "Type": "CREATE"}])"), "2023-08-17"},
      {"first update without a date", json::parse(R"([{"Type": "UPDATE"}, {"Date": "2021-01-01", "Type": "UPDATE"}])"),
       "2021-01-01"},
      {"type in lower case", json::parse(R"([{"Date": "2021-01-01", "Type": "update"}])"), "2023-08-17"},
      {"entries not objects", json::parse(R"(["UPDATE", null])"), "2023-08-17"},
      {"not an array", json::object({{"Date", "2021-01-01"}, {"Type", "UPDATE"}}), "2023-08-17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = cmr_item_to_dataset(item({{"DataDates", c.dates}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->updated, c.updated);
  }
}

// A collection is dropped rather than failed when it lacks a concept-id or a title, when its title
// is empty once tags are stripped, or when the item is not an object.
TEST(CmrAnswer, UnusableCollectionsAreSkipped) {
  EXPECT_EQ(cmr_item_to_dataset(item({}, {{"concept-id", nullptr}})), std::nullopt);
  EXPECT_EQ(cmr_item_to_dataset(item({{"EntryTitle", nullptr}})), std::nullopt);
  EXPECT_EQ(cmr_item_to_dataset(item({{"EntryTitle", "<b></b>"}})), std::nullopt);
  EXPECT_EQ(cmr_item_to_dataset(json("C1-X")), std::nullopt);
  EXPECT_EQ(cmr_item_to_dataset(json::object()), std::nullopt);
}

// Only the presence of "items" decides failure. An answer lacking it fails with shape("no items"),
// whether it is an object with other members, an array or null. An "items" that is null, a string,
// an empty object or an empty array reads as zero collections.
TEST(CmrAnswer, ContainerRules) {
  for (const json& broken : {json::parse(R"({"feed": []})"), json::parse(R"({"errors": ["bad keyword"]})"),
                             json::array({numbered(1)}), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_cmr_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no items"));
  }
  for (const json& items : {json::object(), json(nullptr), json("x"), json::array()}) {
    SCOPED_TRACE(items.dump());
    const auto result = read_cmr_answer({{"hits", 0}, {"items", items}}, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

// The untitled collection is skipped without using up the limit. A limit of 3 therefore yields
// collections 1 to 3 in answer order and leaves out collection 4; "hits" and "took" play no part.
TEST(CmrAnswer, ItemsAreReadInOrderUpToTheLimit) {
  json items = json::array({numbered(1), item({{"EntryTitle", nullptr}}), numbered(2), numbered(3), numbered(4)});
  const auto result = read_cmr_answer({{"hits", 5}, {"took", 12}, {"items", items}}, 3);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].title, "Collection 1");
  EXPECT_EQ((*result)[1].title, "Collection 2");
  EXPECT_EQ((*result)[2].title, "Collection 3");
}

// HttpFixture supplies agent_, net_, script_route, since and header to the tests below.
class CmrSearch : public testing::HttpFixture {};

// One scripted 200 answer with two collections; exactly one request must go out, carrying the
// encoded keyword, the page size and Client-Id.
TEST_F(CmrSearch, AsksOnceAndReadsTheAnswer) {
  script_route("cmr.earthdata.nasa.gov",
               json::array({{{"status", 200}, {"json", {{"hits", 2}, {"items", {numbered(1), numbered(2)}}}}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Requests already recorded are counted first, so since(mark) returns only this test's requests.
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_cmr(context, "\"sea ice\"", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/search/collections.umm_json");
  // Quotes go out as %22 and spaces as %20, and the phrase keeps the quotes that cmr_request left
  // on it.
  EXPECT_EQ(sent[0]["query"], "keyword=%22sea%20ice%22&page_size=10");
  EXPECT_EQ(header(sent[0], "Client-Id"), "quorvane");
}

// A 400 answer surfaces as status(400) after a single request, so a query with a stray quote is
// not tried again in another form.
TEST_F(CmrSearch, FailureIsTheAdapters) {
  script_route("cmr.earthdata.nasa.gov", json::array({{{"status", 400}, {"body", "{\"errors\": []}"}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_cmr(context, "sea\"ice", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(400));
  EXPECT_EQ(since(mark).size(), 1u);
}

}  // namespace
}  // namespace quorvane::sources
