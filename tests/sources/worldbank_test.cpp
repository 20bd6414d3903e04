/*
 * Tests the World Bank indicator source: one request for every indicator in a single page, the
 * mapping of an indicator to a record, how the link depends on the source id, the cutting of long
 * notes, and which answers count as having no indicator list. Records come from one sample
 * indicator that each test edits through apply_changes.
 */
#include "sources/worldbank.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One indicator of the list, as the API gives it.
const char* const indicator = R"json({
  "id": "NY.GDP.MKTP.CD",
  "name": "GDP (current US$)",
  "unit": "",
  "source": {"id": "2", "value": "World Development Indicators"},
  "sourceNote": "GDP at purchaser's prices is the sum of gross value added by all resident producers.",
  "sourceOrganization": "World Bank national accounts data, and OECD National Accounts data files.",
  "topics": [{"id": "3", "value": "Economy & Growth "}]
})json";

// Parses the sample again on each call, so edits made by one test never reach another.
json item(const json& changes = json::object()) {
  json i = json::parse(indicator);
  testing::apply_changes(i, changes);
  return i;
}

// The answer is a two-element array: paging metadata first, then the list of indicators.
json answer(json list) {
  return json::array(
      {{{"page", 1}, {"pages", 1}, {"per_page", "40000"}, {"total", 2}, {"sourceid", nullptr}}, std::move(list)});
}

TEST(WorldbankRequest, WholeListInOnePage) {
  const auto request = worldbank_request(nullptr);
  EXPECT_EQ(request.url, "https://api.worldbank.org/v2/indicator");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_EQ(request.query, (core::TextPairs{{"format", "json"}, {"per_page", "40000"}}));
  EXPECT_TRUE(request.headers.empty());
}

TEST(WorldbankCatalog, IndicatorBecomesRecord) {
  core::Dataset expected;
  expected.title = "GDP (current US$)";
  // Source id "2" gives a page on the data site built from the indicator id. The note becomes the
  // description and the source's value becomes the publisher.
  expected.url = "https://data.worldbank.org/indicator/NY.GDP.MKTP.CD";
  expected.description = "GDP at purchaser's prices is the sum of gross value added by all resident producers.";
  expected.publisher = "World Development Indicators";
  EXPECT_EQ(worldbank_item_to_dataset(item()), expected);
}

TEST(WorldbankCatalog, LinkDependsOnTheSource) {
  struct Case {
    const char* name;
    json source;
    const char* url;
  };
  // Only source id 2, whether text or number, gives the data-site page. Every other case, "25"
  // included, builds an API link carrying the source id, which is left empty when there is no id
  // or no source.
  const Case cases[] = {
      {"data site", {{"id", "2"}, {"value", "WDI"}}, "https://data.worldbank.org/indicator/NY.GDP.MKTP.CD"},
      {"source as a number", {{"id", 2}, {"value", "WDI"}}, "https://data.worldbank.org/indicator/NY.GDP.MKTP.CD"},
      {"other source",
       {{"id", "57"}, {"value", "WDI Database Archives"}},
       "https://api.worldbank.org/v2/indicator/NY.GDP.MKTP.CD?source=57&format=json"},
      {"a source only starting with 2",
       {{"id", "25"}},
       "https://api.worldbank.org/v2/indicator/NY.GDP.MKTP.CD?source=25&format=json"},
      {"no source id",
       {{"value", "Somewhere"}},
       "https://api.worldbank.org/v2/indicator/NY.GDP.MKTP.CD?source=&format=json"},
      {"no source", nullptr, "https://api.worldbank.org/v2/indicator/NY.GDP.MKTP.CD?source=&format=json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = worldbank_item_to_dataset(item({{"source", c.source}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, c.url);
  }
}

TEST(WorldbankCatalog, LongNotesAreCutShort) {
  std::string note;
  while (note.size() < 500) note += "word ";
  const auto record = worldbank_item_to_dataset(item({{"sourceNote", note}}));
  ASSERT_TRUE(record && record->description);
  EXPECT_TRUE(record->description->ends_with("...")) << *record->description;
  EXPECT_LE(record->description->size(), 143u);
  EXPECT_GT(record->description->size(), 120u);

  // An empty note gives no description and a null source gives no publisher, yet the record is
  // still made.
  const auto bare = worldbank_item_to_dataset(item({{"sourceNote", ""}, {"source", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
}

TEST(WorldbankCatalog, IndicatorsWithoutIdOrNameAreSkipped) {
  EXPECT_EQ(worldbank_item_to_dataset(item({{"id", nullptr}})), std::nullopt);
  EXPECT_EQ(worldbank_item_to_dataset(item({{"name", nullptr}})), std::nullopt);
  EXPECT_EQ(worldbank_item_to_dataset(item({{"name", "  "}})), std::nullopt);
}

TEST(WorldbankCatalog, ContainerRules) {
  // None of these answers has a non-empty indicator array as its second element, so each fails
  // with the same shape error; an empty list fails here too, unlike in the WHO reader.
  for (const json& broken :
       {answer(json::array()), json::array({{{"page", 1}}}), answer(nullptr), answer({{"id", "x"}}),
        json::parse(R"({"message": [{"id": "120", "value": "Invalid value"}]})"),
        json::parse(R"([{"message": [{"id": "175", "key": "Invalid format"}]}])")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_worldbank_catalog(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no indicator list"));
  }
}

TEST(WorldbankCatalog, EveryUsableIndicatorIsKept) {
  // One unusable indicator comes first, then 150 usable ones. The bad one is dropped, no count cap
  // cuts the rest, and order is kept, so the last URL ends in IND.149.
  json list = json::array({item({{"name", nullptr}})});
  for (int i = 0; i < 150; ++i) list.push_back(item({{"id", "IND." + std::to_string(i)}}));
  const auto result = read_worldbank_catalog(answer(list));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 150u);
  EXPECT_EQ(result->back().url, "https://data.worldbank.org/indicator/IND.149");
}

}  // namespace
}  // namespace quorvane::sources
