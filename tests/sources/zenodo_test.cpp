/*
 * Tests the Zenodo search source in layers: the request for one page and how many pages a limit
 * allows, escaping of query syntax characters, the mapping of one hit to a record, reading a page
 * up to a wanted count, following next links across pages, and one retry with an escaped query
 * after a server error. Most tests drive zenodo_search_pages or search_zenodo_with through a
 * ScriptedExchange, which plays queued answers or failures in order and records the query values
 * sent. The last test runs search_zenodo over the HTTP fixture to check the encoded query and the
 * headers.
 */
#include "sources/zenodo.h"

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

// One hit of the records API, trimmed to the members that matter plus a few others.
const char* const record_hit = R"({
  "id": 7654321,
  "recid": "7654321",
  "doi": "10.5281/zenodo.7654321",
  "doi_url": "https://doi.org/10.5281/zenodo.7654321",
  "conceptdoi": "10.5281/zenodo.7654320",
  "created": "2023-01-01T00:00:00.000000+00:00",
  "updated": "2023-02-03T04:05:06.789012+00:00",
  "links": {"self": "https://zenodo.org/api/records/7654321", "self_html": "https://zenodo.org/records/7654321"},
  "metadata": {
    "title": "Global <i>river</i> discharge",
    "description": "<p>Monthly discharge of 500 rivers.</p>",
    "creators": [{"name": "Doe, Jane", "affiliation": "Uni"}, {"name": "Roe, Rick"}],
    "license": {"id": "cc-by-4.0"},
    "resource_type": {"type": "dataset", "title": "Dataset"}
  },
  "files": [{"key": "a.csv", "size": 100}, {"key": "b.csv", "size": 200}, {"key": "c.txt"}],
  "stats": {"downloads": 90, "unique_downloads": 42, "views": 300}
})";

// Parses the sample hit again on each call, so edits never leak between tests.
json hit(const json& changes = json::object()) {
  json h = json::parse(record_hit);
  testing::apply_changes(h, changes);
  return h;
}

// A usable hit whose id and record page both carry n, so tests can tell from the URLs which hits
// survived.
json numbered_hit(int n) {
  return hit({{"id", n}, {"links", {{"self_html", "https://zenodo.org/records/" + std::to_string(n)}}}});
}

// A page of `count` usable hits, with a link to the next page when `more`.
json page(int first, int count, bool more) {
  json hits = json::array();
  for (int i = 0; i < count; ++i) hits.push_back(numbered_hit(first + i));
  json links = {{"self", "https://zenodo.org/api/records?page=1"}};
  // A next link is present only when more is set, and its presence is what lets the pager ask for
  // another page.
  if (more) links["next"] = "https://zenodo.org/api/records?page=2";
  return {{"hits", {{"hits", hits}, {"total", 1000}}}, {"links", links}};
}

std::vector<std::string> urls(const std::vector<core::Dataset>& records) {
  std::vector<std::string> out;
  for (const auto& d : records) out.push_back(d.url);
  return out;
}

TEST(ZenodoRequest, PageSizeAndPageNumber) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t page;
    const char* size;
    std::uint64_t pages_allowed;
  };
  // Page size is the limit capped at 25 with a floor of 1, and the page count is the limit divided
  // by 25, rounded up. A limit of 60 gives 25 per page over 3 pages; a limit of 0 sends size 1 but
  // allows no pages.
  const Case cases[] = {
      {10, 1, "10", 1}, {0, 1, "1", 0},   {1, 1, "1", 1},    {25, 1, "25", 1},
      {26, 2, "25", 2}, {60, 3, "25", 3}, {100, 4, "25", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = zenodo_request(nullptr, "river discharge", c.limit, c.page);
    EXPECT_EQ(request.url, "https://zenodo.org/api/records");
    EXPECT_EQ(request.method, core::Method::Get);
    // A 15-second timeout, against 90 seconds for the whole-catalogue sources.
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query,
              (core::TextPairs{
                  {"q", "river discharge"}, {"type", "dataset"}, {"size", c.size}, {"page", std::to_string(c.page)}}));
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(zenodo_page_count(c.limit), c.pages_allowed);
  }
}

TEST(ZenodoRequest, EscapingPutsABackslashBeforeEachSyntaxCharacter) {
  // Each query syntax character gets a backslash, the backslash itself included, while other
  // characters, non-ASCII ones among them, pass through unchanged.
  EXPECT_EQ(zenodo_escaped_query("doi:10.5281/zenodo.123"), "doi\\:10.5281\\/zenodo.123");
  EXPECT_EQ(zenodo_escaped_query("+-=&|><!(){}[]^~*?:\\/\""),
            "\\+\\-\\=\\&\\|\\>\\<\\!\\(\\)\\{\\}\\[\\]\\^\\~\\*\\?\\:\\\\\\/\\\"");
  EXPECT_EQ(zenodo_escaped_query("caf\u00e9 #1 'x' ,;%"), "caf\u00e9 #1 'x' ,;%");
  EXPECT_EQ(zenodo_escaped_query("climate"), "climate");
  EXPECT_EQ(zenodo_escaped_query(""), "");
}

TEST(ZenodoAnswer, HitBecomesRecord) {
  core::Dataset expected;
  // Tags are stripped from the title and description, the first creator becomes the publisher, and
  // updated keeps only its date part.
  expected.title = "Global river discharge";
  expected.url = "https://zenodo.org/records/7654321";
  expected.description = "Monthly discharge of 500 rivers.";
  expected.publisher = "Doe, Jane";
  expected.doi = "10.5281/zenodo.7654321";
  expected.license = "cc-by-4.0";
  expected.updated = "2023-02-03";
  // 100 plus 200 from the files that give a size; the file without one adds nothing.
  expected.size_bytes = 300;
  // Popularity is unique_downloads, 42, not downloads or views.
  expected.popularity = 42;
  // The concept DOI becomes the only alias.
  expected.aliases = {"10.5281/zenodo.7654320"};
  EXPECT_EQ(zenodo_hit_to_dataset(hit()), expected);

  // Every optional member is removed and metadata keeps only a title, yet the record still forms
  // with all optional fields empty.
  const auto bare = zenodo_hit_to_dataset(hit({{"doi", nullptr},
                                               {"conceptdoi", nullptr},
                                               {"updated", nullptr},
                                               {"files", nullptr},
                                               {"stats", nullptr},
                                               {"metadata", {{"title", "Bare"}}}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->license, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
  EXPECT_EQ(bare->size_bytes, std::nullopt);
  EXPECT_EQ(bare->popularity, std::nullopt);
  EXPECT_TRUE(bare->aliases.empty());
}

TEST(ZenodoAnswer, ConceptDoiIsKeptAsItIs) {
  // The concept DOI is not normalised: its link form and its upper case survive into the alias.
  const auto record = zenodo_hit_to_dataset(hit({{"conceptdoi", "https://doi.org/10.5281/ZENODO.1"}}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->aliases, (std::vector<std::string>{"https://doi.org/10.5281/ZENODO.1"}));
}

TEST(ZenodoAnswer, FileSizesAreSummed) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    json files;
    std::optional<std::uint64_t> size;
  };
  // The sum saturates instead of wrapping, so most minus 1, plus 5, plus 1 stops at most. A list
  // with no sized entries, an empty list, or files given as an object yield no size, while an
  // explicit 0 gives 0.
  const Case cases[] = {
      {json::array({{{"size", 100}}, {{"size", 200}}, {{"key", "x"}}}), 300},
      {json::array({{{"key", "x"}}, "y", nullptr}), std::nullopt},
      {json::array(), std::nullopt},
      {json::array({{{"size", 0}}}), 0},
      {json::array({{{"size", most - 1}}, {{"size", 5}}, {{"size", 1}}}), most},
      {json::object({{"size", 5}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.dump());
    const auto record = zenodo_hit_to_dataset(hit({{"files", c.files}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size_bytes, c.size);
  }
}

TEST(ZenodoAnswer, LinkFallsBackToTheRecordPage) {
  // Without self_html the URL is built from the id, not from the API self link, and a text id
  // works as well.
  const auto by_id = zenodo_hit_to_dataset(hit({{"links", {{"self", "https://zenodo.org/api/records/7654321"}}}}));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->url, "https://zenodo.org/records/7654321");
  const auto by_text_id = zenodo_hit_to_dataset(hit({{"links", nullptr}, {"id", "abc12"}}));
  ASSERT_TRUE(by_text_id);
  EXPECT_EQ(by_text_id->url, "https://zenodo.org/records/abc12");
}

TEST(ZenodoAnswer, UnusableHitsAreSkipped) {
  // A hit is skipped when it has neither id nor record page, lacks metadata or a title, has an ftp
  // or non-link record page, or is not an object.
  EXPECT_EQ(zenodo_hit_to_dataset(hit({{"links", nullptr}, {"id", nullptr}})), std::nullopt);
  EXPECT_EQ(zenodo_hit_to_dataset(hit({{"metadata", nullptr}})), std::nullopt);
  EXPECT_EQ(zenodo_hit_to_dataset(hit({{"metadata", {{"description", "no title"}}}})), std::nullopt);
  EXPECT_EQ(zenodo_hit_to_dataset(hit({{"links", {{"self_html", "ftp://zenodo.org/records/1"}}}})), std::nullopt);
  EXPECT_EQ(zenodo_hit_to_dataset(json::array({hit()})), std::nullopt);
  EXPECT_EQ(zenodo_hit_to_dataset(json("x")), std::nullopt);
}

TEST(ZenodoAnswer, ContainerRules) {
  // Without hits.hits the page read fails with a shape error, but a hits.hits that is null, an
  // object, a string or empty reads as an empty page.
  for (const json& broken : {json::parse(R"({"status": 400, "message": "Invalid query"})"),
                             json::parse(R"({"hits": {"total": 0}})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_zenodo_page(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no hits.hits"));
  }
  for (const json& hits : {json(nullptr), json::object(), json("x"), json::array()}) {
    SCOPED_TRACE(hits.dump());
    const auto result = read_zenodo_page({{"hits", {{"hits", hits}}}}, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

TEST(ZenodoAnswer, PageIsCutAtTheMissingCount) {
  json p = page(1, 6, false);
  // Hits 1 and 3 become unusable. Skipped hits do not count toward the wanted 3, so reading goes
  // on to hits 2, 4 and 5 and stops before 6.
  p["hits"]["hits"][0]["metadata"] = nullptr;
  p["hits"]["hits"][2]["links"]["self_html"] = "not a link";
  const auto result = read_zenodo_page(p, 3);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(urls(*result), (std::vector<std::string>{"https://zenodo.org/records/2", "https://zenodo.org/records/4",
                                                     "https://zenodo.org/records/5"}));
}

TEST(ZenodoPaging, PagesFollowTheNextLinkUpToWhatTheLimitAllows) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::vector<json> pages;
    std::vector<std::string> pages_asked;
    std::size_t records;
  };
  // Pages are asked for while a next link is present and the page count for the limit is not used
  // up, and a short page does not end paging by itself. A limit of 50 allows 2 pages, so two pages
  // of 10 give only 20 records.
  const Case cases[] = {
      {"one page for ten", 10, {page(1, 10, true)}, {"1"}, 10},
      {"three pages for sixty", 60, {page(1, 25, true), page(26, 25, true), page(51, 25, true)}, {"1", "2", "3"}, 60},
      {"no next link", 60, {page(1, 25, false)}, {"1"}, 25},
      {"null next link",
       60,
       {[] {
         json p = page(1, 25, false);
         p["links"]["next"] = nullptr;
         return p;
       }()},
       {"1"},
       25},
      {"short pages still follow next",
       60,
       {page(1, 20, true), page(21, 20, true), page(41, 20, true)},
       {"1", "2", "3"},
       60},
      {"allowed pages run out", 50, {page(1, 10, true), page(11, 10, true)}, {"1", "2"}, 20},
      {"limit zero asks nothing", 0, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& p : c.pages) net.then(p);
    const auto result = zenodo_search_pages(net.exchange(), nullptr, "river", c.limit);
    ASSERT_TRUE(result.ok()) << result.error();
    // sent_values("page") lists the page parameter of each request, which shows that no extra page
    // was fetched.
    EXPECT_EQ(net.sent_values("page"), c.pages_asked);
    EXPECT_EQ(result->size(), c.records);
  }
}

TEST(ZenodoPaging, LaterPageFailingFailsTheWhole) {
  testing::ScriptedExchange net;
  net.then(page(1, 25, true));
  // A failure on the second page throws away the first page's 25 records and becomes the result; a
  // later page without hits.hits does the same.
  net.then_fail(core::FailureKind::status(503));
  const auto result = zenodo_search_pages(net.exchange(), nullptr, "river", 60);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(503));

  testing::ScriptedExchange shape;
  shape.then(page(1, 25, true));
  shape.then({{"message", "oops"}});
  const auto broken = zenodo_search_pages(shape.exchange(), nullptr, "river", 60);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), core::FailureKind::shape("no hits.hits"));
}

TEST(ZenodoRetry, ServerErrorRunsOnceMoreWithTheEscapedQuery) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::optional<core::FailureKind>> script;  // none: a page of one hit
    std::vector<std::string> queries_sent;
    std::optional<core::FailureKind> outcome;  // none: success
  };
  const auto s500 = core::FailureKind::status(500);
  // Only status 500 starts one more run, and only when escaping changes the query. That second
  // run's outcome stands, even another 500, while 400, 503 and timeouts are returned at once.
  const Case cases[] = {
      {"escaped run answers",
       "doi:10.5281/zenodo.123",
       {s500, std::nullopt},
       {"doi:10.5281/zenodo.123", "doi\\:10.5281\\/zenodo.123"},
       std::nullopt},
      {"escaped run's failure stands",
       "a/b",
       {s500, core::FailureKind::status(400)},
       {"a/b", "a\\/b"},
       core::FailureKind::status(400)},
      {"escaped run's 500 stands", "a/b", {s500, s500}, {"a/b", "a\\/b"}, s500},
      {"nothing to escape", "climate", {s500}, {"climate"}, s500},
      {"empty query", "", {s500}, {""}, s500},
      {"400 is not retried", "a:b", {core::FailureKind::status(400)}, {"a:b"}, core::FailureKind::status(400)},
      {"503 is not retried", "a:b", {core::FailureKind::status(503)}, {"a:b"}, core::FailureKind::status(503)},
      {"timeout is not retried", "a:b", {core::FailureKind::timeout()}, {"a:b"}, core::FailureKind::timeout()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& step : c.script) {
      if (step) {
        net.then_fail(*step);
      } else {
        net.then(page(1, 1, false));
      }
    }
    const auto result = search_zenodo_with(net.exchange(), nullptr, c.query, 10);
    EXPECT_EQ(net.sent_values("q"), c.queries_sent);
    if (c.outcome) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.outcome);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->size(), 1u);
    }
  }
}

TEST(ZenodoRetry, ServerErrorOnALaterPageRepeatsTheWholeRun) {
  testing::ScriptedExchange net;
  net.then(page(1, 25, true));
  net.then_fail(core::FailureKind::status(500));
  net.then(page(101, 25, true));
  net.then(page(126, 25, false));
  // The 500 on page 2 restarts the whole search from page 1 with the escaped query and drops the
  // first run's 25 records, so the result starts at record 101 and holds 50.
  const auto result = search_zenodo_with(net.exchange(), nullptr, "x-y", 60);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(net.sent_values("q"), (std::vector<std::string>{"x-y", "x-y", "x\\-y", "x\\-y"}));
  EXPECT_EQ(net.sent_values("page"), (std::vector<std::string>{"1", "2", "1", "2"}));
  ASSERT_EQ(result->size(), 50u);
  EXPECT_EQ(result->front().url, "https://zenodo.org/records/101");
}

class ZenodoSearch : public testing::HttpFixture {};

TEST_F(ZenodoSearch, RetriesEscapedThroughTheNetwork) {
  script_route("zenodo.org", json::array({{{"status", 500}, {"body", "{\"status\": 500}"}},
                                          {{"status", 200}, {"json", page(1, 2, false)}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Counts the requests the fixture has already recorded, so since(mark) returns only this
  // search's requests.
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_zenodo(context, "title:(river)", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/api/records");
  // In the encoded query the colon becomes %3A and each backslash %5C, while the parentheses stay
  // literal.
  EXPECT_EQ(sent[0]["query"], "q=title%3A(river)&type=dataset&size=10&page=1");
  EXPECT_EQ(sent[1]["query"], "q=title%5C%3A%5C(river%5C)&type=dataset&size=10&page=1");
  // No Authorization header is sent, and the answer is asked for as JSON.
  EXPECT_EQ(header(sent[0], "Authorization"), "<absent>");
  EXPECT_EQ(header(sent[0], "Accept"), "application/json");
}

}  // namespace
}  // namespace quorvane::sources
