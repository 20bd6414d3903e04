/*
 * Tests the Our World in Data source, which queries the site search and keeps chart-like hits. The
 * tests cover the request with its clamped hitsPerPage, the mapping of one chart hit to a
 * core::Dataset, which hits are dropped, and the answer container rules. hit() parses a template
 * chart and applies a JSON patch, and answer() wraps a results value in a top-level object.
 */
#include "sources/owid.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One chart of the site search's answer.
const char* const chart_hit = R"({
  "type": "chart",
  "title": "Life expectancy",
  "slug": "life-expectancy",
  "url": "https://ourworldindata.org/grapher/life-expectancy?tab=chart",
  "subtitle": "The <i>period</i> life expectancy at birth, in a given year.",
  "variantName": "Life expectancy",
  "availableEntities": ["World", "Africa"],
  "updatedAt": "2024-05-20T12:00:00.000Z",
  "objectID": "488"
})";

json hit(const json& changes = json::object()) {
  json h = json::parse(chart_hit);
  testing::apply_changes(h, changes);
  return h;
}

json answer(json results) { return {{"query", "life"}, {"results", std::move(results)}, {"nbHits", 3}}; }

TEST(OwidRequest, HitsPerPageIsTheClampedLimit) {
  struct Case {
    std::uint64_t limit;
    const char* hits;
  };
  // hitsPerPage is the limit clamped to 1..100: 0 becomes 1, and 250 becomes 100.
  const Case cases[] = {{10, "10"}, {0, "1"}, {1, "1"}, {100, "100"}, {250, "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = owid_request(nullptr, "life expectancy", c.limit);
    EXPECT_EQ(request.url, "https://ourworldindata.org/api/search");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"q", "life expectancy"}, {"hitsPerPage", c.hits}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

// The subtitle's markup is stripped for the description, and the timestamp is cut to its date. The
// variant equals the title here, so it adds nothing, and the entities and objectID do not appear
// in the record.
TEST(OwidAnswer, ChartBecomesRecord) {
  core::Dataset expected;
  expected.title = "Life expectancy";
  expected.url = "https://ourworldindata.org/grapher/life-expectancy?tab=chart";
  expected.description = "The period life expectancy at birth, in a given year.";
  expected.publisher = "Our World in Data";
  expected.updated = "2024-05-20";
  EXPECT_EQ(owid_item_to_dataset(hit()), expected);
}

TEST(OwidAnswer, FieldsVary) {
  struct Case {
    const char* name;
    json changes;
    const char* title;
    const char* url;
  };
  // A variantName different from the title is appended in parentheses, while a missing one is
  // ignored. Without a url, the link is built from the slug under /grapher/. explorerView and
  // multiDimView hits are accepted like chart hits.
  const Case cases[] = {
      {"variant that differs",
       {{"variantName", "Male"}},
       "Life expectancy (Male)",
       "https://ourworldindata.org/grapher/life-expectancy?tab=chart"},
      {"no variant",
       {{"variantName", nullptr}},
       "Life expectancy",
       "https://ourworldindata.org/grapher/life-expectancy?tab=chart"},
      {"grapher page by slug",
       {{"url", nullptr}},
       "Life expectancy",
       "https://ourworldindata.org/grapher/life-expectancy"},
      {"explorer view",
       {{"type", "explorerView"}},
       "Life expectancy",
       "https://ourworldindata.org/grapher/life-expectancy?tab=chart"},
      {"multi-dimensional view",
       {{"type", "multiDimView"}},
       "Life expectancy",
       "https://ourworldindata.org/grapher/life-expectancy?tab=chart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = owid_item_to_dataset(hit(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, c.title);
    EXPECT_EQ(record->url, c.url);
  }
}

TEST(OwidAnswer, OnlyChartsAndViewsWithTitleAndLinkAreKept) {
  struct Case {
    const char* name;
    json item;
  };
  // Each of these must give nullopt: any other type string, a missing or non-string type, a
  // missing title, neither url nor slug, or a hit that is not an object.
  const Case cases[] = {
      {"article", hit({{"type", "article"}})}, {"topic page", hit({{"type", "topic-page"}})},
      {"no type", hit({{"type", nullptr}})},   {"type not a string", hit({{"type", json::array({"chart"})}})},
      {"no title", hit({{"title", nullptr}})}, {"neither url nor slug", hit({{"url", nullptr}, {"slug", nullptr}})},
      {"not an object", json("chart")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(owid_item_to_dataset(c.item), std::nullopt);
  }
}

TEST(OwidAnswer, ContainerRules) {
  // Only an answer without a results member, or an answer that is not an object, is a failure.
  for (const json& broken : {json::parse(R"({"hits": []})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_owid_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  }
  // A results value that is null, an object or an empty array gives an empty list rather than a
  // failure.
  for (const json& results : {json(nullptr), json::object(), json::array()}) {
    SCOPED_TRACE(results.dump());
    const auto result = read_owid_answer(answer(results), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

// With a limit of two, the article is dropped without using a slot, so slugs a and b fill the list
// and c is left out.
TEST(OwidAnswer, ArticlesDoNotCountTowardTheLimit) {
  const auto result = read_owid_answer(
      answer(json::array({hit({{"type", "article"}}), hit({{"slug", "a"}, {"url", nullptr}}),
                          hit({{"slug", "b"}, {"url", nullptr}}), hit({{"slug", "c"}, {"url", nullptr}})})),
      2);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].url, "https://ourworldindata.org/grapher/a");
  EXPECT_EQ((*result)[1].url, "https://ourworldindata.org/grapher/b");
}

}  // namespace
}  // namespace quorvane::sources
