/*
 * Tests the reader of the data.europa.eu hub search. europa_request and europa_query build the
 * search, and europa_text and first_doi_resource pull values out of its JSON.
 * europa_item_to_dataset maps one result, with fallbacks for DOI, publisher, licence and date, and
 * read_europa_answer walks result.results up to a limit. Cases start from results in the stored
 * europa_results.json fixture, and apply_changes overlays a few members so each case differs from
 * the first result only where it says. A fixture-backed run checks the exact query string sent.
 */
#include "sources/europa.h"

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

// Takes one result from the stored answer and overlays the given changes onto it.
json result(int index, const json& changes = json::object()) {
  json r = testing::source_fixture("europa_results.json")["result"]["results"][index];
  testing::apply_changes(r, changes);
  return r;
}

// Builds a list of objects with a resource member, the shape that landing_page and page hold.
json resources(std::initializer_list<const char*> links) {
  json list = json::array();
  for (const char* link : links) list.push_back({{"resource", link}});
  return list;
}

TEST(EuropaRequest, PairsInOrderWithTheLimitClampedTo1000) {
  struct Case {
    std::uint64_t limit;
    const char* sent;
  };
  // The limit is kept within 1..1000, so 0 is sent as "1" and 1001 as "1000".
  const Case cases[] = {{10, "10"}, {0, "1"}, {1000, "1000"}, {1001, "1000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = europa_request(nullptr, "sea temperature", c.limit);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://data.europa.eu/api/hub/search/search");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query,
              (core::TextPairs{{"q", "sea temperature"},
                               {"filters", "dataset"},
                               {"includes",
                                "id,title,description,publisher,catalog.id,catalog.title,distributions.license,"
                                "modified,issued,landing_page,page,identifier"},
                               {"aggregation", "false"},
                               {"limit", c.sent}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(EuropaRequest, UnbalancedQuotesBecomeSpaces) {
  struct Case {
    const char* query;
    const char* sent;
  };
  // Quotes are kept only when they pair up; with an odd count every quote becomes a space. So
  // "\"a\" \"b" has three quotes and becomes " a   b".
  const Case cases[] = {
      {"\"sea surface\" temperature", "\"sea surface\" temperature"},
      {"\"sea surface temperature", " sea surface temperature"},
      {"\"a\" \"b", " a   b"},
      {"\"a\" \"b\"", "\"a\" \"b\""},
      {"sea", "sea"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(europa_query(c.query), c.sent);
  }
}

TEST(EuropaText, PlainTextOrALanguageMap) {
  struct Case {
    const char* name;
    json value;
    std::optional<std::string> text;
  };
  // A language map prefers en. Beyond that, these cases show de chosen over fr, and fr over it,
  // while members that are not strings are passed over. Text is trimmed, control characters become
  // spaces, and zero-width characters are removed. A blank result, a number or a list gives
  // nothing.
  const Case cases[] = {
      {"plain text", "Sea", "Sea"},
      {"English first", {{"de", "Meer"}, {"en", "Sea"}, {"fr", "Mer"}}, "Sea"},
      {"German before French", {{"fr", "Mer"}, {"de", "Meer"}}, "Meer"},
      {"English not a string", {{"en", 5}, {"it", "Mare"}, {"fr", "Mer"}}, "Mer"},
      {"no string member", {{"en", 5}, {"de", nullptr}}, std::nullopt},
      {"empty map", json::object(), std::nullopt},
      {"a number", 5, std::nullopt},
      {"a list", json::array({"Sea"}), std::nullopt},
      {"trimmed, controls become spaces, invisibles go", " Sea\tsurface\u200b ", "Sea surface"},
      {"blank", "  ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(europa_text(&c.value), c.text);
  }
  EXPECT_EQ(europa_text(nullptr), std::nullopt);
}

TEST(EuropaText, FirstDoiResourcePassesOverLinksWithoutOne) {
  // Only resource members holding a doi.org link with a DOI-like path count, and the first one
  // wins. The DOI is lower-cased, so "10.1000/A" becomes "10.1000/a". A bare DOI, or a container
  // that is not a list, gives nothing.
  const json values = json::array({{{"resource", "https://example.org/x"}},
                                   {{"resource", "https://doi.org/not-a-doi"}},
                                   {{"other", "https://doi.org/10.1000/skip"}},
                                   {{"resource", "https://doi.org/10.1000/A"}},
                                   {{"resource", "https://doi.org/10.2000/b"}}});
  EXPECT_EQ(first_doi_resource(&values), "10.1000/a");
  const json bare = resources({"10.1000/a"});
  EXPECT_EQ(first_doi_resource(&bare), std::nullopt);
  const json not_list = {{"resource", "https://doi.org/10.1000/a"}};
  EXPECT_EQ(first_doi_resource(&not_list), std::nullopt);
  EXPECT_EQ(first_doi_resource(nullptr), std::nullopt);
}

TEST(EuropaAnswer, ResultsBecomeRecords) {
  core::Dataset expected;
  expected.title = "Sea surface temperature, daily, 1981 to present";
  expected.url = "https://data.europa.eu/data/datasets/sea-surface-temperature-daily-1981-present";
  expected.description = "Daily gridded sea surface temperature from satellite radiometers.";
  expected.publisher = "European Environment Agency";
  expected.doi = "10.2909/a1b2c3d4-sst";
  expected.license = "Creative Commons Attribution 4.0";
  expected.updated = "2024-02-19";
  EXPECT_EQ(europa_item_to_dataset(result(0)), expected);

  core::Dataset second;
  // The second fixture result has no description, so the record leaves it unset.
  second.title = "Meerestemperatur, C\u00f4te d'Azur";
  second.url = "https://data.europa.eu/data/datasets/c0ffee00-1234-5678-9abc-def012345678";
  second.publisher = "data.gouv.fr";
  second.doi = "10.5281/zenodo.5105577";
  second.license = "etalab-2.0";
  second.updated = "2021-07-14";
  EXPECT_EQ(europa_item_to_dataset(result(1)), second);
}

TEST(EuropaAnswer, DoiFromLandingPagesThenPagesThenIdentifiers) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> doi;
  };
  // The DOI is sought in landing_page, then page, then identifier, where each entry is a plain
  // string and only doi.org links count. A member of the wrong type is treated as an empty list.
  const Case cases[] = {
      {"landing page first", {{"landing_page", resources({"https://doi.org/10.1000/land"})}}, "10.1000/land"},
      {"pages when the landing pages hold none", json::object(), "10.2909/a1b2c3d4-sst"},
      {"identifier last",
       {{"page", nullptr},
        {"identifier", json::array({"urn:x", "https://doi.org/10.3000/ID", "https://doi.org/10.4000/x"})}},
       "10.3000/id"},
      {"a bare DOI identifier is not used",
       {{"page", nullptr}, {"identifier", json::array({"10.3000/id"})}},
       std::nullopt},
      {"identifier link without a DOI is passed over",
       {{"page", nullptr}, {"identifier", json::array({"https://doi.org/x", "https://doi.org/10.5000/y"})}},
       "10.5000/y"},
      {"members that are not lists count as empty",
       {{"landing_page", {{"resource", "https://doi.org/10.1000/a"}}},
        {"page", "https://doi.org/10.1000/b"},
        {"identifier", "https://doi.org/10.1000/c"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = europa_item_to_dataset(result(0, c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
  }
}

TEST(EuropaAnswer, PublisherLicenceAndDateFallBacks) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> publisher;
    std::optional<std::string> license;
    std::optional<std::string> updated;
  };
  // Without a publisher, the catalogue title is used. A publisher name may be a language map. A
  // licence is read from the first distribution that has a label or an id, and an id is used when
  // there is no label. Without modified, the date comes from issued.
  const Case cases[] = {
      {"catalogue title without a publisher",
       {{"publisher", nullptr}},
       "European Environment Agency catalogue",
       "Creative Commons Attribution 4.0",
       "2024-02-19"},
      {"publisher name as a language map",
       {{"publisher", {{"name", {{"fr", "AEE"}}}}}},
       "AEE",
       "Creative Commons Attribution 4.0",
       "2024-02-19"},
      {"licence id without a label",
       {{"distributions", json::array({{{"license", {{"id", "CC0"}}}}})}},
       "European Environment Agency",
       "CC0",
       "2024-02-19"},
      {"an entry with neither is passed over",
       {{"distributions", json::array({{{"license", json::object()}}, {{"license", {{"label", "ODbL"}}}}})}},
       "European Environment Agency",
       "ODbL",
       "2024-02-19"},
      {"no distributions", {{"distributions", nullptr}}, "European Environment Agency", std::nullopt, "2024-02-19"},
      {"issued without modified",
       {{"modified", nullptr}},
       "European Environment Agency",
       "Creative Commons Attribution 4.0",
       "2019-05-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = europa_item_to_dataset(result(0, c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->publisher, c.publisher);
    EXPECT_EQ(record->license, c.license);
    EXPECT_EQ(record->updated, c.updated);
  }
}

TEST(EuropaAnswer, UnusableResultsAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("europa_results.json");
  json& results = answer["result"]["results"];
  // Four unusable results go before the good one. With a limit of 1 the good one is still
  // returned, so skipped results do not use up the limit.
  results.insert(results.begin(), result(0, {{"id", nullptr}}));
  results.insert(results.begin(), result(0, {{"title", nullptr}}));
  results.insert(results.begin(), result(0, {{"title", {{"en", 5}}}}));
  results.insert(results.begin(), result(0, {{"id", "has space"}}));
  const auto read = read_europa_answer(answer, 1);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().title, "Sea surface temperature, daily, 1981 to present");
}

TEST(EuropaAnswer, ContainerRules) {
  for (const json& broken : {json::parse(R"({"success": false, "message": "bad query"})"),
                             json::parse(R"({"result": {"count": 0}})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto read = read_europa_answer(broken, 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), core::FailureKind::shape("no result.results"));
  }
  // Once result.results is present, an object, null or an empty array all read as success with no
  // records.
  for (const json& results : {json::object(), json(nullptr), json::array()}) {
    SCOPED_TRACE(results.dump());
    const auto read = read_europa_answer({{"result", {{"results", results}}}}, 10);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
  }
}

class EuropaSearch : public testing::HttpFixture {};

TEST_F(EuropaSearch, AsksTheHubSearch) {
  script_route("data.europa.eu",
               json::array({{{"status", 200}, {"json", testing::source_fixture("europa_results.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const std::size_t mark = net_.http_requests().size();
  // The single quote is unbalanced, so it becomes a space and q is sent as %20sea; the limit of
  // 2000 is sent as 1000.
  const auto read = search_europa({agent_, credentials, cache, false}, "\"sea", 2000);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/hub/search/search");
  const std::string query = sent[0]["query"];
  EXPECT_EQ(query.rfind("q=%20sea&filters=dataset&includes=", 0), 0u) << query;
  EXPECT_TRUE(query.ends_with("&aggregation=false&limit=1000")) << query;
}

}  // namespace
}  // namespace quorvane::sources
