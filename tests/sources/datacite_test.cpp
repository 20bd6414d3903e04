/*
 * Checks the DataCite adapter: the request built for one page, the mapping of a DOI record to a
 * core::Dataset, the reading of a page, and the paging and retry loop of search_datacite_with.
 * That loop runs against a ScriptedExchange, which answers requests in the order queued and
 * records what was sent. The item and attributes helpers make a minimal record that is kept, so
 * each case changes one thing to see whether the record is passed over or mapped differently. The
 * page helper builds whole answers, optionally with a next link, and the last test repeats a
 * search over the fixture's HTTP route.
 */
#include "sources/datacite.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;
using testing::ScriptedExchange;
using testing::source_fixture;

// Each page asks for twice the limit, held to 1..1000: 10 gives 20, 1 gives 2, 0 gives 1, and both
// 500 and 501 give 1000.
TEST(DataCite, RequestAsksForDatasetsInRelevanceOrder) {
  struct Case {
    const char* query;
    std::uint64_t limit;
    std::uint64_t page;
    const char* size;
  };
  const Case cases[] = {
      {"ocean temperature", 10, 1, "20"},
      {"ocean", 100, 1, "200"},
      {"ocean", 1, 3, "2"},
      {"ocean", 0, 1, "1"},
      {"ocean", 500, 1, "1000"},
      {"ocean", 501, 1, "1000"},
      {"title:(sea ice) AND \u00e9t\u00e9", 10, 5, "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The query goes out untouched, colons, parentheses and non-ASCII letters included, and
    // page[number] is the page passed in.
    const auto request = datacite_request(nullptr, c.query, datacite_page_size(c.limit), c.page);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://api.datacite.org/dois");
    EXPECT_EQ(request.query, (core::TextPairs{{"query", c.query},
                                              {"resource-type-id", "dataset"},
                                              {"sort", "relevance"},
                                              {"page[size]", c.size},
                                              {"page[number]", std::to_string(c.page)},
                                              {"affiliation", "false"},
                                              {"mailto", build::contact}}));
    EXPECT_TRUE(request.headers.empty()) << "no key, and get_json adds Accept itself";
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  }
  // Doubling the largest limit does not wrap around; the size still comes out as 1000.
  EXPECT_EQ(datacite_page_size(std::numeric_limits<std::uint64_t>::max()), 1000u);
}

TEST(DataCite, PageOfRealShapeMapsEveryField) {
  // The fixture holds records in the real answer shape, two of them of kinds that are passed over.
  const auto result = read_datacite_page(source_fixture("datacite_page.json"), 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u) << "the crystal structure and the GBIF download are passed over";

  core::Dataset full;
  full.title = "Sea surface temperature records, 1950\u20132020";
  full.url = "https://datadryad.org/stash/dataset/doi:10.5061/dryad.abc123";
  full.description = "Monthly sea surface temperature records from 1950.";
  full.publisher = "Dryad";
  full.doi = "10.5061/dryad.abc123";
  full.license = "cc0-1.0";
  full.updated = "2023-04-05";
  full.popularity = 57;
  full.aliases = {"10.5061/dryad.old1", "10.5061/dryad.old2"};
  EXPECT_EQ((*result)[0], full);

  // No landing page: the resolver link keeps the DOI's letter case, with "#" escaped so that the
  // link still reaches the record.
  core::Dataset bare;
  bare.title = "Tide gauge readings";
  bare.url = std::string(build::doi_resolver) + "10.1234/ABC%231";
  bare.description = "Hourly readings.";
  bare.publisher = "Zenodo";
  bare.doi = "10.1234/abc#1";
  bare.license = "Open Access";
  bare.updated = "2019-01-02";
  EXPECT_EQ((*result)[1], bare);
}

// Wraps attributes as one DOI record whose client relationship matches no passed-over client.
json item(json attributes) {
  return {{"id", "10.1/x"},
          {"type", "dois"},
          {"attributes", std::move(attributes)},
          {"relationships", {{"client", {{"data", {{"id", "some.client"}, {"type", "clients"}}}}}}}};
}

// Minimal attributes that are kept: a DOI, one title and an https landing page.
json attributes() {
  return {{"doi", "10.1000/ds.1"}, {"titles", {{{"title", "Rainfall"}}}}, {"url", "https://repo.example/ds/1"}};
}

// A record is passed over for the client id "ccdc.csd" or for a DOI beginning "10.15468/dl." in
// any letter case. It is also passed over for a DOI that is missing or has nothing visible, or for
// no usable title. A link that is not http(s) or holds a space drops it too, as does an item or
// attributes that is not an object.
TEST(DataCite, ItemsThatArePassedOver) {
  struct Case {
    const char* why;
    json item;
  };
  auto ccdc = item(attributes());
  ccdc["relationships"]["client"]["data"]["id"] = "ccdc.csd";
  auto gbif = item(attributes());
  gbif["attributes"]["doi"] = "10.15468/Dl.0001";
  auto no_doi = item(attributes());
  no_doi["attributes"].erase("doi");
  auto blank_doi = item(attributes());
  blank_doi["attributes"]["doi"] = " \u200b ";
  auto no_title = item(attributes());
  no_title["attributes"]["titles"] = json::array();
  auto numbers_title = item(attributes());
  numbers_title["attributes"]["titles"][0]["title"] = nullptr;
  auto bad_url = item(attributes());
  bad_url["attributes"]["url"] = "ftp://repo.example/ds/1";
  auto spaced_url = item(attributes());
  spaced_url["attributes"]["url"] = "https://repo.example/ds 1";
  const Case cases[] = {
      {"a crystal structure", ccdc},
      {"a GBIF download, in any letter case", gbif},
      {"no DOI", no_doi},
      {"a DOI of nothing visible", blank_doi},
      {"no title", no_title},
      {"a null title", numbers_title},
      {"a link that is not http", bad_url},
      {"a link with a space", spaced_url},
      {"no attributes", json{{"id", "10.1/x"}}},
      {"attributes that are not an object", item(json::array({attributes()}))},
      {"not an object", json::array({attributes()})},
  };
  for (const auto& c : cases) EXPECT_EQ(datacite_item_to_dataset(c.item), std::nullopt) << c.why;

  // Both rules match exactly: a client id that only starts with "ccdc.csd", and "dl." placed later
  // in a 10.15468 DOI, are kept.
  auto ccdc_elsewhere = item(attributes());
  ccdc_elsewhere["relationships"]["client"]["data"]["id"] = "ccdc.csd.mirror";
  auto gbif_elsewhere = item(attributes());
  gbif_elsewhere["attributes"]["doi"] = "10.15468/abc.dl.1";
  for (const json& kept : {ccdc_elsewhere, gbif_elsewhere}) EXPECT_NE(datacite_item_to_dataset(kept), std::nullopt);
}

// The first entry typed exactly "Abstract" is used, else the first entry of any type. Once an
// entry is chosen it alone is read, so an Abstract without text gives no description even when
// another entry has some.
TEST(DataCite, DescriptionPrefersTheAbstractElseTakesTheFirstEntry) {
  struct Case {
    const char* why;
    json descriptions;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"abstract second",
       json::array({{{"description", "Methods."}, {"descriptionType", "Methods"}},
                    {{"description", "The abstract."}, {"descriptionType", "Abstract"}}}),
       "The abstract."},
      {"only another type", json::array({{{"description", "Other text."}, {"descriptionType", "Other"}}}),
       "Other text."},
      {"the chosen entry has no text, no other is tried",
       json::array({{{"descriptionType", "Abstract"}}, {{"description", "Not this."}, {"descriptionType", "Other"}}}),
       std::nullopt},
      {"an abstract in other letter case is no abstract",
       json::array({{{"description", "First."}, {"descriptionType", "Other"}},
                    {{"description", "Second."}, {"descriptionType", "abstract"}}}),
       "First."},
      {"empty", json::array(), std::nullopt},
      {"not an array", json{{"description", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = attributes();
    a["descriptions"] = c.descriptions;
    const auto record = datacite_item_to_dataset(item(a));
    ASSERT_NE(record, std::nullopt) << c.why;
    EXPECT_EQ(record->description, c.expected) << c.why;
  }

  // A 405-character description comes back clipped, ending in "...".
  auto long_text = attributes();
  long_text["descriptions"] = json::array({{{"description", std::string(400, 'a') + " tail"}}});
  const auto clipped = datacite_item_to_dataset(item(long_text))->description;
  ASSERT_TRUE(clipped.has_value());
  EXPECT_TRUE(clipped->ends_with("...")) << *clipped;
}

// Publisher is the name inside the publisher object. The licence is the first rights entry with a
// "rights" text: the empty object before it is skipped and the later rightsIdentifier is ignored.
// A downloadCount given as the string "12" still reads as 12. Aliases take only relationType
// exactly "IsVersionOf", lower-cased, so "10.1000/KEPT" becomes "10.1000/kept".
TEST(DataCite, PublisherLicenceDatePopularityAndVersions) {
  auto a = attributes();
  a["publisher"] = {{"name", "PANGAEA"}, {"publisherIdentifier", "https://ror.org/x"}};
  a["rightsList"] = json::array({json::object(), {{"rights", "CC BY 4.0"}}, {{"rightsIdentifier", "later"}}});
  a["updated"] = "2024-02-29T23:59:59.000Z";
  a["downloadCount"] = "12";
  a["relatedIdentifiers"] = json::array({"10.1/not-an-object",
                                         {{"relationType", "isversionof"}, {"relatedIdentifier", "10.1000/lower"}},
                                         {{"relationType", "IsVersionOf"}, {"relatedIdentifier", "10.1000/KEPT"}}});
  const auto record = datacite_item_to_dataset(item(a));
  ASSERT_NE(record, std::nullopt);
  EXPECT_EQ(record->publisher, "PANGAEA");
  EXPECT_EQ(record->license, "CC BY 4.0");
  EXPECT_EQ(record->updated, "2024-02-29");
  EXPECT_EQ(record->popularity, 12u);
  EXPECT_EQ(record->aliases, std::vector<std::string>{"10.1000/kept"});

  // A download count of 0 gives no popularity, and without rightsList there is no licence.
  a["downloadCount"] = 0;
  a.erase("rightsList");
  EXPECT_EQ(datacite_item_to_dataset(item(a))->popularity, std::nullopt);
  EXPECT_EQ(datacite_item_to_dataset(item(a))->license, std::nullopt);
}

// Only a missing "data" member fails. A data that is null, an object or an empty array reads as no
// records, and a single record placed directly under "data" is not read as a list.
TEST(DataCite, AnswerContainerRules) {
  for (const json& bad : {json{{"meta", {{"total", 0}}}}, json::array(), json("data"), json(nullptr)}) {
    const auto result = read_datacite_page(bad, 10);
    ASSERT_FALSE(result.ok()) << bad.dump();
    EXPECT_EQ(result.error(), core::FailureKind::shape("no data array"));
  }
  for (const json& empty : {json{{"data", nullptr}}, json{{"data", json::object()}}, json{{"data", json::array()}},
                            json{{"data", item(attributes())}}}) {
    const auto result = read_datacite_page(empty, 10);
    ASSERT_TRUE(result.ok()) << empty.dump();
    EXPECT_TRUE(result->empty()) << empty.dump();
  }
}

// A page of `n` items; the first `passed_over` are GBIF downloads, the rest usable.
json page(int n, int passed_over, bool next, const std::string& prefix = "p") {
  json data = json::array();
  for (int i = 0; i < n; ++i) {
    auto a = attributes();
    // Items before passed_over get GBIF download DOIs and are dropped. The rest get a DOI and link
    // ending in prefix and index, so a record's link shows which page and position it came from.
    a["doi"] = i < passed_over ? "10.15468/DL." + std::to_string(i) : "10.1000/" + prefix + std::to_string(i);
    a["url"] = "https://repo.example/" + prefix + std::to_string(i);
    data.push_back(item(a));
  }
  json answer = {{"data", data}, {"links", {{"self", "https://api.datacite.org/dois"}}}};
  if (next) answer["links"]["next"] = "https://api.datacite.org/dois?page%5Bnumber%5D=2";
  return answer;
}

// Of six items the first is dropped, so a limit of 3 keeps p1, p2 and p3.
TEST(DataCite, PageCountsAtMostTheRecordsAskedFor) {
  const auto result = read_datacite_page(page(6, 1, false), 3);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[2].url, "https://repo.example/p3");
}

// Page 1 yields only p15..p19 of the 10 wanted and has a next link. Page 2 is then asked with the
// same size of 20 and supplies q0..q4 after them, in page order.
TEST(DataCite, LaterPagesAreAskedWhileRecordsAreMissingAndANextLinkIsThere) {
  ScriptedExchange net;
  net.then(page(20, 15, true)).then(page(20, 0, true, "q"));
  const auto result = search_datacite_with(net.exchange(), nullptr, "ocean", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 10u);
  EXPECT_EQ((*result)[4].url, "https://repo.example/p19");
  EXPECT_EQ((*result)[5].url, "https://repo.example/q0");
  EXPECT_EQ(net.sent_values("page[number]"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(net.sent_values("page[size]"), (std::vector<std::string>{"20", "20"}));
}

// Paging stops at the first of these: no next link, a null next link, five pages asked, or the
// limit met. The third block gets only 5 of its 10 records because a sixth page is never asked.
TEST(DataCite, PagingEndsWithoutANextLinkOrAfterTheFifthPage) {
  {
    ScriptedExchange net;
    net.then(page(3, 0, false));
    const auto result = search_datacite_with(net.exchange(), nullptr, "ocean", 10);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->size(), 3u);
    EXPECT_EQ(net.sent().size(), 1u);
  }
  {
    ScriptedExchange net;
    net.then(page(3, 0, true)).then({{"data", json::array()}, {"links", {{"next", nullptr}}}});
    EXPECT_TRUE(search_datacite_with(net.exchange(), nullptr, "ocean", 10).ok());
    EXPECT_EQ(net.sent().size(), 2u) << "a null next link is no next page";
  }
  {
    ScriptedExchange net;
    for (int i = 0; i < 5; ++i) net.then(page(1, 0, true, "p" + std::to_string(i) + "-"));
    const auto result = search_datacite_with(net.exchange(), nullptr, "ocean", 10);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->size(), 5u);
    EXPECT_EQ(net.sent_values("page[number]"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  }
  {
    ScriptedExchange net;
    net.then(page(10, 0, true));
    EXPECT_EQ(search_datacite_with(net.exchange(), nullptr, "ocean", 10)->size(), 10u);
    EXPECT_EQ(net.sent().size(), 1u) << "no page is asked once the limit is reached";
  }
}

// A failing later page discards the records already read. Its failure, whether an HTTP status or a
// missing data array, becomes the search's result.
TEST(DataCite, ALaterPageFailingFailsTheWholeSearch) {
  {
    ScriptedExchange net;
    net.then(page(4, 0, true)).then_fail(core::FailureKind::status(503));
    const auto result = search_datacite_with(net.exchange(), nullptr, "ocean", 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::status(503));
  }
  {
    ScriptedExchange net;
    net.then(page(4, 0, true)).then(json{{"errors", json::array()}});
    const auto result = search_datacite_with(net.exchange(), nullptr, "ocean", 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no data array"));
  }
  {
    // A rejection of a later page is not a rejection of the query's syntax: never asked again.
    ScriptedExchange net;
    net.then(page(4, 0, true)).then_fail(core::FailureKind::status(400));
    const auto result = search_datacite_with(net.exchange(), nullptr, "title:(ocean)", 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::status(400));
    EXPECT_EQ(net.sent().size(), 2u);
  }
}

// Only a first-page status 400 or 500 leads to one retry with the query in plain words,
// lower-cased with punctuation dropped: "title:(climate)" becomes "title climate". Status 503,
// unauthorized(400), a timeout or an answer that is not JSON end the search at once. The test also
// expects a single request for "ocean temperature" and "***".
TEST(DataCite, RejectedFirstRequestIsAskedOnceMoreInPlainWords) {
  struct Case {
    const char* query;
    core::FailureKind first;
    std::vector<std::string> queries;
  };
  const Case cases[] = {
      {"title:(climate)", core::FailureKind::status(400), {"title:(climate)", "title climate"}},
      {"climate AND (ocean OR sea)",
       core::FailureKind::status(500),
       {"climate AND (ocean OR sea)", "climate and ocean or sea"}},
      {"***", core::FailureKind::status(500), {"***"}},
      {"title:(climate)", core::FailureKind::status(503), {"title:(climate)"}},
      {"title:(climate)", core::FailureKind::unauthorized(400), {"title:(climate)"}},
      {"title:(climate)", core::FailureKind::timeout(), {"title:(climate)"}},
      {"ocean temperature", core::FailureKind::status(400), {"ocean temperature"}},
      {"title:(climate)", core::FailureKind::shape("not JSON: invalid document"), {"title:(climate)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + (" " + c.first.diagnostic()));
    ScriptedExchange net;
    net.then_fail(c.first);
    // A second answer is queued only for the cases that expect a retry.
    if (c.queries.size() > 1) net.then_fail(core::FailureKind::status(400));
    const auto result = search_datacite_with(net.exchange(), nullptr, c.query, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.queries.size() > 1 ? core::FailureKind::status(400) : c.first)
        << "the second outcome stands whatever it is";
    EXPECT_EQ(net.sent_values("query"), c.queries);
    // The first try and the retry both ask for page 1.
    EXPECT_EQ(net.sent_values("page[number]"), std::vector<std::string>(c.queries.size(), "1"));
  }
}

// After the rewrite, every later page is asked with the plain-word query. The retry counts as page
// 1, so pages go 1, 1, 2, and the two answered pages give 2 + 2 = 4 records.
TEST(DataCite, LaterPagesKeepTheRewrittenQuery) {
  ScriptedExchange net;
  net.then_fail(core::FailureKind::status(400)).then(page(2, 0, true)).then(page(2, 0, false, "q"));
  const auto result = search_datacite_with(net.exchange(), nullptr, "title:(climate)", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 4u);
  EXPECT_EQ(net.sent_values("query"), (std::vector<std::string>{"title:(climate)", "title climate", "title climate"}));
  EXPECT_EQ(net.sent_values("page[number]"), (std::vector<std::string>{"1", "1", "2"}));
}

// The "datacite" row is a live source calling search_datacite, needs no key, and sits first in
// source_registry().
TEST(DataCite, RegistryRowAsksThisAdapter) {
  const SourceSpec* row = find_source("datacite");
  ASSERT_NE(row, nullptr);
  const auto* live = std::get_if<kind::Live>(&row->kind);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->search, &search_datacite);
  EXPECT_EQ(row->need, KeyNeed::NoKey);
  EXPECT_EQ(source_registry()[0].id, "datacite");
}

class DataCiteSearch : public testing::HttpFixture {};

// The fixture page yields two records toward a limit of 3, so a second page is requested and
// supplies "second0" as the third. The first request is a GET to /dois with Accept set and no
// Authorization header. The second carries the query and page[number]=2 percent-encoded, with
// brackets as %5B and %5D.
TEST_F(DataCiteSearch, GoesOutThroughTheRunsAgent) {
  script_route("api.datacite.org", json::array({{{"status", 200}, {"json", source_fixture("datacite_page.json")}},
                                                {{"status", 200}, {"json", page(1, 0, false, "second")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache_dir = "/nonexistent";
  const core::SourceContext context{agent_, credentials, cache_dir, false};
  const auto result = search_datacite(context, "sea surface", 3);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].doi, "10.5061/dryad.abc123");
  EXPECT_EQ((*result)[2].url, "https://repo.example/second0");

  const auto sent = net_.http_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["path"], "/dois");
  EXPECT_EQ(header(sent[0], "Accept"), "application/json");
  EXPECT_EQ(header(sent[0], "Authorization"), "<absent>");
  const std::string query = sent[1]["query"].get<std::string>();
  EXPECT_NE(query.find("query=sea%20surface"), std::string::npos) << query;
  EXPECT_NE(query.find("page%5Bnumber%5D=2"), std::string::npos) << query;
}

}  // namespace
}  // namespace quorvane::sources
