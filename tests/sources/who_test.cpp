/*
 * Tests the WHO indicator source: the request for the full indicator list, how one indicator maps
 * to a record, which indicators are dropped, and how read_who_catalog treats answers without a
 * list.
 */
#include "sources/who.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// A null code or name leaves that member out of the object instead of storing null.
json indicator(const json& code, const json& name) {
  json i = {{"Language", "EN"}};
  if (!code.is_null()) i["IndicatorCode"] = code;
  if (!name.is_null()) i["IndicatorName"] = name;
  return i;
}

// Wraps a value in the OData envelope that the indicator API answers with.
json answer(json value) {
  return {{"@odata.context", "https://ghoapi.azureedge.net/api/$metadata#Indicator"}, {"value", std::move(value)}};
}

TEST(WhoRequest, WholeIndicatorList) {
  const auto request = who_request(nullptr);
  EXPECT_EQ(request.url, "https://ghoapi.azureedge.net/api/Indicator");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(WhoCatalog, IndicatorBecomesRecord) {
  core::Dataset expected;
  expected.title = "Life expectancy at birth (years)";
  expected.url = "https://ghoapi.azureedge.net/api/WHOSIS_000001";
  expected.publisher = "World Health Organization";
  EXPECT_EQ(who_item_to_dataset(indicator("WHOSIS_000001", "Life expectancy at birth (years)")), expected);
}

TEST(WhoCatalog, PointersToOtherIndicatorsAreSkipped) {
  struct Case {
    const char* name;
    bool kept;
  };
  // Names pointing to other indicators, such as "Archived, see ..." and "See ...", are dropped.
  // The match is case-sensitive, needs the comma and needs "see" as a whole word, so "Seeds" and
  // "seen" are kept.
  const Case cases[] = {
      {"Archived, see new indicator", false},
      {"See also X", false},
      {"Seeds planted", true},
      {"see also x", true},
      {"Archived see new indicator", true},
      {"Archived, seen before", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(who_item_to_dataset(indicator("X1", c.name)).has_value(), c.kept);
  }
  EXPECT_EQ(who_item_to_dataset(indicator(nullptr, "Named")), std::nullopt);
  EXPECT_EQ(who_item_to_dataset(indicator("X1", nullptr)), std::nullopt);
}

TEST(WhoCatalog, AnswerWithoutTheListIsAnEmptyCatalogue) {
  // A missing, null or non-list value member is not a failure here, unlike in the World Bank
  // reader: the read succeeds with no records.
  for (const json& quiet : {json::parse(R"({"error": {"code": "500"}})"), answer(nullptr), answer({{"a", 1}}),
                            json::array(), json(nullptr)}) {
    SCOPED_TRACE(quiet.dump());
    const auto result = read_who_catalog(quiet);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->empty());
  }
  // B is dropped as a pointer, so C lands at index 1 with order kept.
  const auto all = read_who_catalog(
      answer(json::array({indicator("A", "First"), indicator("B", "See A"), indicator("C", "Third")})));
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].url, "https://ghoapi.azureedge.net/api/C");
}

}  // namespace
}  // namespace quorvane::sources
