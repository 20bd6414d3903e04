/*
 * Tests the OpenAIRE adapter: building the request, reading answers into records (choosing the
 * DOI, the link and the aliases), and retrying once with a rewritten query after some rejections.
 * It also checks the adapter's registry row and one search that goes out over HTTP through
 * HttpFixture. ScriptedExchange replays scripted outcomes in order and records each request's
 * query values. source_fixture loads the stored answer used by the field-mapping and HTTP tests.
 */
#include "sources/openaire.h"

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

// The expected link for a DOI is build::doi_resolver followed by the DOI text. Building it here
// keeps the expectations in line with the build's resolver instead of a fixed prefix.
std::string resolver(std::string_view doi) { return std::string(build::doi_resolver) + std::string(doi); }

TEST(OpenAire, RequestAsksForDatasetsWithTheLimitAsPageSize) {
  struct Case {
    const char* query;
    std::uint64_t limit;
    const char* page_size;
  };
  // pageSize is the limit clamped to 1..100, so 0 is sent as "1" and 101 as "100". The query text
  // is sent unchanged, quotes and operators included.
  const Case cases[] = {
      {"sea ice", 10, "10"},   {"sea ice", 0, "1"},     {"sea ice", 1, "1"},
      {"sea ice", 100, "100"}, {"sea ice", 101, "100"}, {"\"sea ice\" AND (arctic OR antarctic)", 20, "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto request = openaire_request(nullptr, c.query, c.limit);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://api.openaire.eu/graph/v3/research-products");
    EXPECT_EQ(request.query, (core::TextPairs{{"search", c.query}, {"type", "dataset"}, {"pageSize", c.page_size}}));
    EXPECT_TRUE(request.headers.empty()) << "no key, and get_json adds Accept itself";
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  }
}

TEST(OpenAire, AnswerOfRealShapeMapsEveryField) {
  // The limit of 10 is above the number of usable items, so no usable item is cut off.
  const auto result = read_openaire_answer(source_fixture("openaire_answer.json"), 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 3u) << "one item has no link at all, one no title";

  // The handle before the DOI is no DOI; the DOI after it gives the link, the one after that
  // becomes the first alias; resolver links among the instances are never aliases.
  core::Dataset with_doi;
  with_doi.title = "Arctic sea ice thickness";
  with_doi.url = resolver("10.5281/zenodo.778899");
  with_doi.description = "Sea ice thickness from CryoSat-2.";
  with_doi.publisher = "Zenodo";
  with_doi.doi = "10.5281/zenodo.778899";
  with_doi.license = "CC BY 4.0";
  with_doi.updated = "2021-03-04";
  // A popularity of 0 is kept as a value, not turned into an absent one.
  with_doi.popularity = 0;
  with_doi.aliases = {"10.5281/zenodo.778898", "https://zenodo.org/record/778899",
                      "https://b2find.eudat.eu/dataset/arctic-ice"};
  EXPECT_EQ((*result)[0], with_doi);

  // No DOI: the first instance link is the record's link and is not repeated as an alias.
  core::Dataset by_instance;
  by_instance.title = "Coastal tide gauge archive";
  by_instance.url = "https://tides.example.org/archive/42";
  by_instance.license = "Open Access";
  // A date that is only a year is kept as the bare year.
  by_instance.updated = "1999";
  by_instance.popularity = 15;
  by_instance.aliases = {"https://mirror.example.net/tides/42"};
  EXPECT_EQ((*result)[1], by_instance);

  core::Dataset by_id;
  by_id.title = "Glacier outlines of the Alps";
  // With no DOI and no instance link, the link is the explore search page with the id appended.
  // The '|' and '::' are left unescaped.
  by_id.url = "https://explore.openaire.eu/search/result?id=50|od______1234::fedcba9876543210";
  EXPECT_EQ((*result)[2], by_id);
}

// A minimal usable item. fields are merged with json::update, which replaces whole top-level
// members, so passing "pids" or "instances" sets them outright.
json product(json fields = json::object()) {
  json item = {{"id", "50|x::1"}, {"type", "dataset"}, {"mainTitle", "Rainfall"}};
  item.update(fields);
  return item;
}

TEST(OpenAire, ItemsThatArePassedOver) {
  struct Case {
    const char* why;
    json item;
  };
  // A title of a space and a zero-width space counts as blank. The scheme "Doi" is not read as a
  // DOI, so scheme matching is case-sensitive. An ftp instance link is refused, and an id with a
  // space cannot form the fallback link.
  const Case cases[] = {
      {"no title", json{{"id", "50|x::1"}, {"pids", {{{"scheme", "doi"}, {"value", "10.1000/a"}}}}}},
      {"a blank title", product({{"mainTitle", " \u200b"}})},
      {"no DOI, no instance link, no id",
       json{{"mainTitle", "Rainfall"}, {"pids", {{{"scheme", "Doi"}, {"value", "10.1000/a"}}}}}},
      {"an instance link the builder refuses",
       json{{"mainTitle", "Rainfall"}, {"instances", {{{"urls", {"ftp://x.example/a"}}}}}}},
      {"an id with a space", product({{"id", "50|x:: 1"}})},
      {"not an object", json::array({product()})},
  };
  for (const auto& c : cases) EXPECT_EQ(openaire_item_to_dataset(c.item), std::nullopt) << c.why;
}

TEST(OpenAire, ALinkBuiltFromADoiEscapesWhatWouldSendItElsewhere) {
  const auto record =
      openaire_item_to_dataset(product({{"pids", {{{"scheme", "doi"}, {"value", "10.1000/a#b?c%d"}}}}}));
  ASSERT_NE(record, std::nullopt);
  EXPECT_EQ(record->doi, "10.1000/a#b?c%d");
  EXPECT_EQ(record->url, resolver("10.1000/a%23b%3Fc%25d"));
}

TEST(OpenAire, AliasesStopAtTenAndSkipRepeats) {
  json urls = json::array();
  // Twelve mirror links: the first becomes the link, the next ten become aliases, and the twelfth
  // is dropped by the cap.
  for (int i = 0; i < 12; ++i) urls.push_back("https://mirror" + std::to_string(i) + ".example/ds");
  const auto many = openaire_item_to_dataset(product({{"instances", {{{"urls", urls}}}}}));
  ASSERT_NE(many, std::nullopt);
  EXPECT_EQ(many->url, "https://mirror0.example/ds");
  ASSERT_EQ(many->aliases.size(), 10u);
  EXPECT_EQ(many->aliases.front(), "https://mirror1.example/ds");
  EXPECT_EQ(many->aliases.back(), "https://mirror10.example/ds");

  // The first pid gives the record's DOI. The upper-case repeat is lower-cased and kept as an
  // alias. The "ark" scheme and the bare-string pid are ignored.
  const json pids = {{{"scheme", "doi"}, {"value", "10.1000/main"}},
                     {{"scheme", "doi"}, {"value", "10.1000/MAIN"}},
                     {{"scheme", "doi"}, {"value", "10.1000/second"}},
                     {{"scheme", "ark"}, {"value", "10.1000/not-a-doi-scheme"}},
                     "10.1000/not-an-object"};
  // Among the instance links, the number, the null and the blank string are skipped. So is the
  // repeat of repo.example/x, the urls value that is not an array, and the link built from
  // doi_link_marker.
  const json instances = {{{"urls", {"https://repo.example/x", 42, nullptr, "  ", "https://repo.example/x"}}},
                          {{"urls", "https://not-an-array.example"}},
                          {{"urls", {"https://" + std::string(doi_link_marker()) + "10.1000/main"}}}};
  const auto mixed = openaire_item_to_dataset(product({{"pids", pids}, {"instances", instances}}));
  ASSERT_NE(mixed, std::nullopt);
  // Only the link and the aliases already taken are compared: a later pid of the record's own DOI
  // is an alias like any other.
  EXPECT_EQ(mixed->aliases, (std::vector<std::string>{"10.1000/main", "10.1000/second", "https://repo.example/x"}));
}

TEST(OpenAire, DescriptionIsClippedAndPopularityKeepsZero) {
  // The 400-character description plus " end" is cut and marked with a trailing "...". A downloads
  // count of 0 still sets popularity.
  const auto record = openaire_item_to_dataset(product(
      {{"descriptions", {std::string(400, 'w') + " end"}}, {"indicators", {{"usageCounts", {{"downloads", 0}}}}}}));
  ASSERT_NE(record, std::nullopt);
  ASSERT_TRUE(record->description.has_value());
  EXPECT_TRUE(record->description->ends_with("..."));
  EXPECT_EQ(record->popularity, 0u);
  // An item with no indicators at all has no popularity, which is different from a popularity of
  // 0.
  EXPECT_EQ(openaire_item_to_dataset(product())->popularity, std::nullopt);
}

TEST(OpenAire, AnswerContainerRules) {
  // An answer without a results member, an array or null is a shape failure with the text "no
  // results array".
  for (const json& bad : {json{{"header", {{"numFound", 0}}}}, json::array(), json(nullptr)}) {
    const auto result = read_openaire_answer(bad, 10);
    ASSERT_FALSE(result.ok()) << bad.dump();
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  }
  // A results member that is null, a single object or an empty array gives an empty success.
  for (const json& empty :
       {json{{"results", nullptr}}, json{{"results", product()}}, json{{"results", json::array()}}}) {
    const auto result = read_openaire_answer(empty, 10);
    ASSERT_TRUE(result.ok()) << empty.dump();
    EXPECT_TRUE(result->empty()) << empty.dump();
  }
}

TEST(OpenAire, StopsAtTheLimitCountingRecordsNotItems) {
  // The first item has no link and is skipped without using up the limit. A limit of 2 then keeps
  // the products with ids ending 0 and 1.
  json results = json::array({json{{"mainTitle", "no link"}}});
  for (int i = 0; i < 5; ++i) results.push_back(product({{"id", "50|x::" + std::to_string(i)}}));
  const auto result = read_openaire_answer({{"results", results}}, 2);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[1].url, "https://explore.openaire.eu/search/result?id=50|x::1");
}

TEST(OpenAire, RewriteReplacesOnlyQuotesAndParentheses) {
  struct Case {
    const char* query;
    const char* rewritten;
  };
  // Quotes and parentheses are removed, and the upper-case AND, OR and NOT come back lower-case.
  // Field prefixes, '+', '-' and '*' stay as they are. A query made only of brackets and quotes
  // becomes empty.
  const Case cases[] = {
      {"climate AND (ocean OR sea)", "climate and ocean or sea"},
      {"\"sea ice\" NOT arctic", "sea ice not arctic"},
      {"title:ocean", "title:ocean"},
      {"a+b -c*", "a+b -c*"},
      {"(\"\")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(openaire_rewrite(c.query), c.rewritten) << c.query;
}

TEST(OpenAire, RejectedQueryIsAskedOnceMoreRewritten) {
  struct Case {
    const char* query;
    core::FailureKind first;
    std::vector<std::string> queries;
  };
  // The retry happens only after status 400 or 500, and only when the rewrite changes the query.
  // "title:ocean" is unchanged and "()" rewrites to empty, so neither is sent again. Status 502,
  // rate limiting and shape failures are never retried.
  const Case cases[] = {
      {"climate AND (ocean OR sea)",
       core::FailureKind::status(400),
       {"climate AND (ocean OR sea)", "climate and ocean or sea"}},
      {"\"sea ice\"", core::FailureKind::status(500), {"\"sea ice\"", "sea ice"}},
      {"title:ocean", core::FailureKind::status(400), {"title:ocean"}},
      {"()", core::FailureKind::status(400), {"()"}},
      {"climate AND (ocean OR sea)", core::FailureKind::status(502), {"climate AND (ocean OR sea)"}},
      {"climate AND (ocean OR sea)", core::FailureKind::rate_limited(), {"climate AND (ocean OR sea)"}},
      {"climate AND (ocean OR sea)", core::FailureKind::shape("not JSON: x"), {"climate AND (ocean OR sea)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + (" " + c.first.diagnostic()));
    ScriptedExchange net;
    net.then_fail(c.first);
    // The retry is scripted to time out, to show that the retry's outcome is returned instead of
    // the first failure.
    if (c.queries.size() > 1) net.then_fail(core::FailureKind::timeout());
    const auto result = search_openaire_with(net.exchange(), nullptr, c.query, 7);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.queries.size() > 1 ? core::FailureKind::timeout() : c.first)
        << "the second outcome stands whatever it is";
    EXPECT_EQ(net.sent_values("search"), c.queries);
    // The retry sends the same pageSize as the first request.
    EXPECT_EQ(net.sent_values("pageSize"), std::vector<std::string>(c.queries.size(), "7"));
  }

  ScriptedExchange net;
  // A 400 followed by a good answer succeeds with the records from the rewritten query.
  net.then_fail(core::FailureKind::status(400)).then(json{{"results", json::array({product()})}});
  const auto result = search_openaire_with(net.exchange(), nullptr, "(rain)", 7);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
}

TEST(OpenAire, OnePageOnlyWhateverTheAnswerHolds) {
  ScriptedExchange net;
  // The header reports more results and a next cursor. The adapter still sends a single request
  // and returns just the one page.
  net.then({{"header", {{"numFound", 500}, {"page", 1}, {"pageSize", 1}, {"nextCursor", "abc"}}},
            {"results", json::array({product()})}});
  const auto result = search_openaire_with(net.exchange(), nullptr, "rain", 10);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->size(), 1u);
  EXPECT_EQ(net.sent().size(), 1u);
}

TEST(OpenAire, RegistryRowAsksThisAdapter) {
  // The registry row for "openaire" is a kind::Live entry whose search is search_openaire and
  // which needs no key. It sits at index 1 of source_registry.
  const SourceSpec* row = find_source("openaire");
  ASSERT_NE(row, nullptr);
  const auto* live = std::get_if<kind::Live>(&row->kind);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->search, &search_openaire);
  EXPECT_EQ(row->need, KeyNeed::NoKey);
  EXPECT_EQ(source_registry()[1].id, "openaire");
}

class OpenAireSearch : public testing::HttpFixture {};

TEST_F(OpenAireSearch, GoesOutThroughTheRunsAgent) {
  // The fixture answer is served once, with status 200, for requests to this host.
  script_route("api.openaire.eu", json::array({{{"status", 200}, {"json", source_fixture("openaire_answer.json")}}}));
  const core::Credentials credentials;
  // The cache directory does not exist, and the search must still succeed.
  const std::filesystem::path cache_dir = "/nonexistent";
  const core::SourceContext context{agent_, credentials, cache_dir, false};
  // A limit of 2 keeps the first two of the three usable records.
  const auto result = search_openaire(context, "sea ice", 2);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].doi, "10.5281/zenodo.778899");

  const auto sent = net_.http_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["path"], "/graph/v3/research-products");
  // Parameters go out in the order search, type, pageSize, with the space percent-encoded as %20.
  EXPECT_EQ(sent[0]["query"], "search=sea%20ice&type=dataset&pageSize=2");
  EXPECT_EQ(header(sent[0], "Accept"), "application/json");
  // header() gives "<absent>" for a missing header. Accept comes from the HTTP path, and no
  // Authorization header is sent.
  EXPECT_EQ(header(sent[0], "Authorization"), "<absent>");
}

}  // namespace
}  // namespace quorvane::sources
