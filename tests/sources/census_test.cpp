/*
 * Tests the Census source, which fetches the whole data.json listing once and maps each dataset
 * entry to a record. item() parses the trimmed entry afresh and applies a case's changes. The
 * tests cover the fixed request, the field mapping, how the vintage joins the title, how the
 * access URL becomes an https documentation link, which entries are dropped, and which container
 * shapes fail.
 */
#include "sources/census.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One dataset of data.json, trimmed to the members that matter plus a few others.
const char* const dataset_text = R"({
  "c_vintage": 2019,
  "c_dataset": ["acs", "acs1"],
  "c_geographyLink": "http://api.census.gov/data/2019/acs/acs1/geography.json",
  "c_isAggregate": true,
  "@type": "dcat:Dataset",
  "title": "American Community Survey",
  "accessLevel": "public",
  "bureauCode": ["006:07"],
  "description": "The American Community Survey (ACS) is an ongoing survey that provides data every year.",
  "distribution": [{"@type": "dcat:Distribution", "accessURL": "http://api.census.gov/data/2019/acs/acs1",
                    "description": "API endpoint", "format": "API", "mediaType": "application/json",
                    "title": "API endpoint"}],
  "identifier": "https://api.census.gov/data/id/ACSDT1Y2019",
  "keyword": [],
  "license": "https://creativecommons.org/publicdomain/zero/1.0/",
  "modified": "2020-04-13 00:00:00.0",
  "publisher": {"@type": "org:Organization", "name": "U.S. Census Bureau"}
})";

json item(const json& changes = json::object()) {
  json i = json::parse(dataset_text);
  testing::apply_changes(i, changes);
  return i;
}

TEST(CensusRequest, WholeListing) {
  // One GET of the complete listing with a 90-second deadline and no query or headers, so the
  // server filters nothing.
  const auto request = census_request(nullptr);
  EXPECT_EQ(request.url, "https://api.census.gov/data.json");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(CensusCatalog, DatasetBecomesRecord) {
  // The title gains the vintage in parentheses, the distribution's accessURL becomes an https
  // .html page, and the modified stamp 2020-04-13 00:00:00.0 is cut to its date.
  core::Dataset expected;
  expected.title = "American Community Survey (2019)";
  expected.url = "https://api.census.gov/data/2019/acs/acs1.html";
  expected.description = "The American Community Survey (ACS) is an ongoing survey that provides data every year.";
  expected.publisher = "U.S. Census Bureau";
  expected.license = "https://creativecommons.org/publicdomain/zero/1.0/";
  expected.updated = "2020-04-13";
  EXPECT_EQ(census_item_to_dataset(item()), expected);
}

TEST(CensusCatalog, TitleNamesTheVintageOnce) {
  struct Case {
    json changes;
    const char* title;
  };
  // A numeric or digit-string vintage is added once. A title that already contains it, even inside
  // 20190, is left as it is, and a null or non-numeric vintage adds nothing.
  const Case cases[] = {
      {json::object(), "American Community Survey (2019)"},
      {{{"title", "2019 American Community Survey"}}, "2019 American Community Survey"},
      {{{"c_vintage", "2019"}}, "American Community Survey (2019)"},
      {{{"c_vintage", nullptr}}, "American Community Survey"},
      {{{"c_vintage", "recent"}}, "American Community Survey"},
      {{{"title", "Survey 20190"}}, "Survey 20190"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto record = census_item_to_dataset(item(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, c.title);
  }
}

TEST(CensusCatalog, LinkIsTheHttpsDocumentationPage) {
  struct Case {
    const char* access;
    const char* url;
  };
  const Case cases[] = {
      {"http://api.census.gov/data/2019/acs/acs1", "https://api.census.gov/data/2019/acs/acs1.html"},
      {"https://api.census.gov/data/timeseries/eits", "https://api.census.gov/data/timeseries/eits.html"},
      {"http://api.census.gov/data?see=http://x.gov", "https://api.census.gov/data?see=https://x.gov.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    const auto record = census_item_to_dataset(item({{"distribution", json::array({{{"accessURL", c.access}}})}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, c.url);
  }
}

TEST(CensusCatalog, DatasetsWithoutLinkOrTitleAreSkipped) {
  // An entry is dropped when its distribution is absent, empty or lacks an accessURL, or when its
  // title is missing.
  EXPECT_EQ(census_item_to_dataset(item({{"distribution", nullptr}})), std::nullopt);
  EXPECT_EQ(census_item_to_dataset(item({{"distribution", json::array()}})), std::nullopt);
  EXPECT_EQ(census_item_to_dataset(item({{"distribution", json::array({{{"format", "API"}}})}})), std::nullopt);
  EXPECT_EQ(census_item_to_dataset(item({{"title", nullptr}})), std::nullopt);
}

TEST(CensusCatalog, ContainerRules) {
  // Even an empty dataset array is a shape failure. So are an object in its place, a catalogue
  // without it, a bare array of entries, and null.
  for (const json& broken : {json::parse(R"({"dataset": []})"), json::parse(R"({"dataset": {}})"),
                             json::parse(R"({"@type": "dcat:Catalog"})"), json::array({item()}), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_census_catalog(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no dataset list in data.json"));
  }
  // Order is kept and the titleless entry vanishes, so the 2020 entry comes second and is named
  // with its own vintage.
  const auto all = read_census_catalog(
      {{"@type", "dcat:Catalog"},
       {"dataset", json::array({item(), item({{"title", nullptr}}), item({{"c_vintage", 2020}})})}});
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].title, "American Community Survey (2020)");
}

}  // namespace
}  // namespace quorvane::sources
