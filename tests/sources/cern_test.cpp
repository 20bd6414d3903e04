/*
 * Tests the CERN Open Data source: the records-API request, mapping one hit, reading one page,
 * paging in search_cern_with, and a single retry with a simplified query. hit() edits only the
 * metadata object of a fixture hit. page() builds count hits with recids counting up from first,
 * plus a next link when more is set. The paging and retry tests drive search_cern_with through a
 * ScriptedExchange, which answers requests in order from its script and records the query values
 * each request carried.
 */
#include "sources/cern.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One hit of the records API, trimmed to the members that matter plus a few.
const char* const cern_hit = R"({
  "id": "9001",
  "created": "2021-01-01T00:00:00+00:00",
  "metadata": {
    "recid": "15005",
    "title": "Higgs-to-four-lepton analysis example",
    "abstract": {"description": "<p>Simplified Higgs analysis with 2011 and 2012 data.</p>"},
    "doi": "10.7483/OPENDATA.CMS.JKB8.RR42",
    "experiment": ["CMS"],
    "license": {"attribution": "CC0"},
    "date_published": "2017",
    "distribution": {"formats": ["root"], "number_events": 100, "size": 6200000000},
    "type": {"primary": "Dataset"}
  }
})";

json hit(const json& changes = json::object()) {
  json h = json::parse(cern_hit);
  testing::apply_changes(h["metadata"], changes);
  return h;
}

// Total stays 500 whatever the count, so the paging cases show that stopping depends on the limit
// and the next link, not on the total.
json page(int first, int count, bool more) {
  json hits = json::array();
  for (int i = 0; i < count; ++i) hits.push_back(hit({{"recid", first + i}}));
  json links = {{"self", "https://opendata.cern.ch/api/records/?page=1"}};
  if (more) links["next"] = "https://opendata.cern.ch/api/records/?page=2";
  return {{"hits", {{"hits", hits}, {"total", 500}}}, {"links", links}};
}

TEST(CernRequest, PairsAndPageSize) {
  const auto request = cern_request(nullptr, "higgs", 10, 2);
  EXPECT_EQ(request.url, "https://opendata.cern.ch/api/records/");
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  EXPECT_EQ(request.query, (core::TextPairs{{"q", "higgs"}, {"type", "Dataset"}, {"size", "10"}, {"page", "2"}}));
  // The page size is the limit held between 1 and 10, so a limit of 0 asks for 1 and 25 asks for
  // 10.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{0, 1}, {1, 1}, {3, 3}, {10, 10}, {25, 10}, {100, 10}};
  for (const auto& [limit, size] : sizes) EXPECT_EQ(cern_page_size(limit), size) << limit;
}

TEST(CernAnswer, HitBecomesRecord) {
  // The link uses recid and the abstract loses its HTML. The publisher joins CERN with the
  // experiment, the DOI is lower-cased, date_published is kept as given, and the size comes from
  // distribution.size.
  core::Dataset expected;
  expected.title = "Higgs-to-four-lepton analysis example";
  expected.url = "https://opendata.cern.ch/record/15005";
  expected.description = "Simplified Higgs analysis with 2011 and 2012 data.";
  expected.publisher = "CERN CMS";
  expected.doi = "10.7483/opendata.cms.jkb8.rr42";
  expected.license = "CC0";
  expected.updated = "2017";
  expected.size_bytes = 6200000000;
  EXPECT_EQ(cern_hit_to_dataset(hit()), expected);

  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> url;  // none: skipped
    std::optional<std::string> publisher;
  };
  // A null recid falls back to the hit's own id. The experiment may be a list or plain text, and
  // without it there is no publisher; a hit without a title is skipped.
  const Case cases[] = {
      {"own id without recid", {{"recid", nullptr}}, "https://opendata.cern.ch/record/9001", "CERN CMS"},
      {"experiment as text", {{"experiment", "ALICE"}}, "https://opendata.cern.ch/record/15005", "CERN ALICE"},
      {"no experiment", {{"experiment", nullptr}}, "https://opendata.cern.ch/record/15005", std::nullopt},
      {"no title", {{"title", nullptr}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = cern_hit_to_dataset(hit(c.changes));
    if (!c.url) {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, *c.url);
    EXPECT_EQ(record->publisher, c.publisher);
  }
  // No record is made when there is neither recid nor id, when metadata is missing, or when the
  // hit is not an object.
  json no_ids = hit({{"recid", nullptr}});
  no_ids.erase("id");
  EXPECT_EQ(cern_hit_to_dataset(no_ids), std::nullopt);
  EXPECT_EQ(cern_hit_to_dataset(json{{"id", "1"}}), std::nullopt);
  EXPECT_EQ(cern_hit_to_dataset(json::array()), std::nullopt);
}

TEST(CernAnswer, ContainerRules) {
  // A missing hits.hits or a non-object answer is a shape failure, but a hits.hits that is present
  // and not an array reads as zero records.
  for (const json& broken : {json{{"hits", {{"total", 0}}}}, json::array(), json(nullptr)}) {
    const auto result = read_cern_page(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no hits.hits"));
  }
  const auto none = read_cern_page({{"hits", {{"hits", json::object()}}}}, 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(CernPaging, PagesWhileTheLimitAndNextLinkAllow) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::vector<json> pages;
    std::vector<std::string> pages_asked;
    std::vector<std::string> sizes;
    std::size_t records;
  };
  // Every request asks for min(limit, 10), so limit 25 reads three pages of 10 and cuts the third
  // to 5. A page that reaches the limit ends the search despite a next link, and a missing or null
  // next ends it too. With limit 20 only two pages are asked for even when both are short, giving
  // 8. Limit 0 still sends one request of size 1 and keeps nothing.
  const Case cases[] = {
      {"25 in three pages, the last read for five",
       25,
       {page(1, 10, true), page(11, 10, true), page(21, 10, true)},
       {"1", "2", "3"},
       {"10", "10", "10"},
       25},
      {"3 in one page whatever next says", 3, {page(1, 3, true)}, {"1"}, {"3"}, 3},
      {"no next link ends", 25, {page(1, 10, false)}, {"1"}, {"10"}, 10},
      {"null next link ends",
       25,
       {[] {
         json p = page(1, 10, false);
         p["links"]["next"] = nullptr;
         return p;
       }()},
       {"1"},
       {"10"},
       10},
      {"short pages still follow next", 20, {page(1, 4, true), page(5, 4, true)}, {"1", "2"}, {"10", "10"}, 8},
      {"limit zero", 0, {page(1, 1, true)}, {"1"}, {"1"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& p : c.pages) net.then(p);
    const auto result = search_cern_with(net.exchange(), nullptr, "higgs", c.limit);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(net.sent_values("page"), c.pages_asked);
    EXPECT_EQ(net.sent_values("size"), c.sizes);
    EXPECT_EQ(result->size(), c.records);
  }
}

TEST(CernPaging, LaterPageFailingFailsTheWhole) {
  testing::ScriptedExchange net;
  // A failing second page fails the whole search with that page's error, and a malformed second
  // page gives the page reader's shape failure; nothing from page one is returned.
  net.then(page(1, 10, true)).then_fail(core::FailureKind::status(503));
  const auto result = search_cern_with(net.exchange(), nullptr, "higgs", 30);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(503));

  testing::ScriptedExchange shape;
  shape.then(page(1, 10, true)).then(json{{"message", "oops"}});
  const auto broken = search_cern_with(shape.exchange(), nullptr, "higgs", 30);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), core::FailureKind::shape("no hits.hits"));
}

TEST(CernRetry, RejectedQueryIsAskedAgainInPlainWords) {
  const auto s400 = core::FailureKind::status(400);
  const auto s500 = core::FailureKind::status(500);
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::optional<core::FailureKind>> script;  // none: a full page with a next link
    std::vector<std::string> queries_sent;
    std::optional<core::FailureKind> outcome;
  };
  // A 400 or 500 is asked once more with the query lower-cased, each run of punctuation turned
  // into one space and the ends trimmed; later pages keep the rewritten query. A failure of the
  // rewritten request is final. No retry happens when the rewrite matches the original or leaves
  // nothing, nor after a 503 or a timeout. Limit 20 with full pages yields 20 records.
  const Case cases[] = {
      {"400 rewritten, later pages too",
       "title:(higgs OR boson)",
       {s400, std::nullopt, std::nullopt},
       {"title:(higgs OR boson)", "title higgs or boson", "title higgs or boson"},
       std::nullopt},
      {"500 rewritten", "a/b", {s500, std::nullopt, std::nullopt}, {"a/b", "a b", "a b"}, std::nullopt},
      {"rewritten fails too", "a/b", {s500, s400}, {"a/b", "a b"}, s400},
      {"nothing to rewrite", "higgs boson", {s400}, {"higgs boson"}, s400},
      {"rewrites to nothing", "()", {s400}, {"()"}, s400},
      {"503 not repeated", "a/b", {core::FailureKind::status(503)}, {"a/b"}, core::FailureKind::status(503)},
      {"timeout not repeated", "a/b", {core::FailureKind::timeout()}, {"a/b"}, core::FailureKind::timeout()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& step : c.script) {
      if (step) {
        net.then_fail(*step);
      } else {
        net.then(page(1, 10, true));
      }
    }
    const auto result = search_cern_with(net.exchange(), nullptr, c.query, 20);
    EXPECT_EQ(net.sent_values("q"), c.queries_sent);
    if (c.outcome) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.outcome);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->size(), 20u);
    }
  }
}

}  // namespace
}  // namespace quorvane::sources
