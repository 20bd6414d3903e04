/*
 * These tests cover the NOAA NCEI dataset search source: its request, the plain-query rewrite, the
 * turning of search results into records, the container rules, and the retry. The retry happens
 * only when the service answers 400 and a plain form of the query exists that differs from the
 * original. In that case the second try's outcome stands, whether it succeeds or fails.
 * `search_ncei_with` is driven by a `ScriptedExchange` to trace retries case by case.
 * `search_ncei` goes through the HTTP fixture to show both requests on the wire.
 */
#include "sources/ncei.h"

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

// One dataset of the search service's answer, trimmed to the members that matter plus a few others.
const char* const dataset = R"({
  "id": "gov.noaa.ncdc:C00861",
  "uid": "C00861",
  "name": "Global Historical Climatology Network - Daily (GHCN-Daily), Version 3",
  "description": "The <b>GHCN-Daily</b> dataset integrates daily climate observations &amp; more.",
  "doiLink": "https://doi.org/10.7289/V5D21VHZ",
  "fileId": "gov.noaa.ncdc:C00861",
  "organization": {"name": "NOAA National Centers for Environmental Information", "id": "ncei"},
  "links": {"other": [{"url": "https://www.ncei.noaa.gov/products/land-based-station/ghcn-daily", "name": "Product page"}],
            "download": [{"url": "https://www.ncei.noaa.gov/data/ghcnd/", "name": "HTTPS"}]},
  "startDate": "1763-01-01T00:00:00Z",
  "endDate": "2024-12-31T23:59:59Z"
})";

// Parses the `dataset` literal afresh and lays `changes` over it, with null standing for a missing
// field.
json item(const json& changes = json::object()) {
  json i = json::parse(dataset);
  testing::apply_changes(i, changes);
  return i;
}

// Wraps a `results` value in the envelope the search service answers with.
json answer(json results) { return {{"searchTime", 12}, {"totalCount", 2}, {"results", std::move(results)}}; }

// The limit is sent as given, from 0 to 5000, with no clamping.
TEST(NceiRequest, TextAndUnclampedLimit) {
  for (const std::uint64_t limit : {std::uint64_t{10}, std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{5000}}) {
    SCOPED_TRACE(limit);
    const auto request = ncei_request(nullptr, "sea surface temperature", limit);
    EXPECT_EQ(request.url, "https://www.ncei.noaa.gov/access/services/search/v1/datasets");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"text", "sea surface temperature"}, {"limit", std::to_string(limit)}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

// Keeps only runs of ASCII letters and digits and joins them with single spaces. Underscore and
// dot therefore split words, "é" is dropped so "café" becomes "caf", and punctuation alone gives
// an empty string.
TEST(NceiRequest, PlainQueryKeepsRunsOfAsciiLettersAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"sea-ice (arctic)", "sea ice arctic"},
      {"  salinity\t\"CTD\"  ", "salinity CTD"},
      {"caf\u00e9 au lait", "caf au lait"},
      {"-", ""},
      {"", ""},
      {"sea ice 2020", "sea ice 2020"},
      {"a_b.c", "a b c"},
  };
  for (const auto& [query, plain] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(ncei_plain_query(query), plain);
  }
}

// The description loses its HTML tags and has `&amp;` decoded. The link is `doiLink` unchanged,
// while the DOI taken from it is lower-cased.
TEST(NceiAnswer, DatasetBecomesRecord) {
  core::Dataset expected;
  expected.title = "Global Historical Climatology Network - Daily (GHCN-Daily), Version 3";
  expected.url = "https://doi.org/10.7289/V5D21VHZ";
  expected.description = "The GHCN-Daily dataset integrates daily climate observations & more.";
  expected.publisher = "NOAA National Centers for Environmental Information";
  expected.doi = "10.7289/v5d21vhz";
  EXPECT_EQ(ncei_item_to_dataset(item()), expected);
}

// The link is chosen in order: `doiLink`, then the first "other" link, then a landing page built
// from `fileId`. With none of these, there is no record. Setting `links` to an object with only
// `download` removes the "other" links. A `doiLink` that holds no DOI is still used as the link,
// but leaves `doi` empty.
TEST(NceiAnswer, LinkIsTheDoiElseTheOtherLinkElseTheLandingPage) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> url;
    std::optional<std::string> doi;
  };
  const Case cases[] = {
      {"doi link wins over a file id", {}, "https://doi.org/10.7289/V5D21VHZ", "10.7289/v5d21vhz"},
      {"other link",
       {{"doiLink", nullptr}},
       "https://www.ncei.noaa.gov/products/land-based-station/ghcn-daily",
       std::nullopt},
      {"landing page from the file id",
       {{"doiLink", nullptr}, {"links", {{"download", json::array()}}}},
       "https://www.ncei.noaa.gov/access/metadata/landing-page/bin/iso?id=gov.noaa.ncdc:C00861",
       std::nullopt},
      {"empty other links",
       {{"doiLink", nullptr}, {"links", {{"other", json::array()}}}},
       "https://www.ncei.noaa.gov/access/metadata/landing-page/bin/iso?id=gov.noaa.ncdc:C00861",
       std::nullopt},
      {"no link at all", {{"doiLink", nullptr}, {"links", nullptr}, {"fileId", nullptr}}, std::nullopt, std::nullopt},
      {"a doi link that holds no doi",
       {{"doiLink", "https://example.org/page"}},
       "https://example.org/page",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = ncei_item_to_dataset(item(c.changes));
    if (!c.url) {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, *c.url);
    EXPECT_EQ(record->doi, c.doi);
  }
}

// A non-HTTP `doiLink` drops the dataset instead of falling back to another link. A non-object
// entry also gives no record, while a missing description or organization leaves only that field
// empty.
TEST(NceiAnswer, UnusableDatasetsAreSkipped) {
  EXPECT_EQ(ncei_item_to_dataset(item({{"name", nullptr}})), std::nullopt);
  EXPECT_EQ(ncei_item_to_dataset(item({{"doiLink", "ftp://ftp.ncei.noaa.gov/x"}})), std::nullopt);
  EXPECT_EQ(ncei_item_to_dataset(json("x")), std::nullopt);
  const auto bare = ncei_item_to_dataset(item({{"description", nullptr}, {"organization", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
}

// Without a `results` member the answer fails with a shape error. `results` that is null, an
// object, or an empty array reads as empty. In the cut case, the nameless first item is skipped
// and the limit of 2 keeps two of the three good ones.
TEST(NceiAnswer, ContainerRules) {
  for (const json& broken : {json::parse(R"({"errors": ["bad request"]})"), json::array({item()}), json("x")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_ncei_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  }
  for (const json& results : {json(nullptr), json::object(), json::array()}) {
    SCOPED_TRACE(results.dump());
    const auto result = read_ncei_answer(answer(results), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  const auto cut = read_ncei_answer(answer({item({{"name", nullptr}}), item(), item(), item()}), 2);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 2u);
}

// Each case lists the query, the scripted outcomes in order, the `text` values expected to be
// sent, and the expected failure. A 400 leads to one retry with the plain query. There is no retry
// when the plain form is empty ("-") or equal to the original ("sea ice 2020"), nor for 500, 404,
// or an unreachable host.
TEST(NceiRetry, OnlyA400IsAskedAgainWithThePlainQuery) {
  const auto s400 = core::FailureKind::status(400);
  const testing::RetryCase cases[] = {
      {"plain query answers", "sea-ice", {s400, std::nullopt}, {"sea-ice", "sea ice"}, std::nullopt},
      {"plain query's failure stands",
       "sea-ice",
       {s400, core::FailureKind::timeout()},
       {"sea-ice", "sea ice"},
       core::FailureKind::timeout()},
      {"only punctuation", "-", {s400}, {"-"}, s400},
      {"already plain", "sea ice 2020", {s400}, {"sea ice 2020"}, s400},
      {"500 is not retried", "sea-ice", {core::FailureKind::status(500)}, {"sea-ice"}, core::FailureKind::status(500)},
      {"404 is not retried", "sea-ice", {core::FailureKind::status(404)}, {"sea-ice"}, core::FailureKind::status(404)},
      {"unreachable is not retried",
       "sea-ice",
       {core::FailureKind::unreachable("refused")},
       {"sea-ice"},
       core::FailureKind::unreachable("refused")},
      {"answer on the first try", "sea-ice", {std::nullopt}, {"sea-ice"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    testing::play(net, c, answer(json::array({item()})));
    const auto result = search_ncei_with(net.exchange(), nullptr, c.query, 10);
    EXPECT_EQ(net.sent_values("text"), c.sent);
    // On success, the single item in the scripted answer must come back as one record.
    testing::expect_outcome(result, c, 1);
  }
}

// A 200 answer whose body lacks `results` fails as a shape error after a single request, since
// only a 400 status triggers the retry.
TEST(NceiRetry, AShapeFailureIsNotRetried) {
  testing::ScriptedExchange net;
  net.then({{"errors", "x"}});
  const auto result = search_ncei_with(net.exchange(), nullptr, "sea-ice", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  EXPECT_EQ(net.sent().size(), 1u);
}

class NceiSearch : public testing::HttpFixture {};

TEST_F(NceiSearch, RetriesPlainThroughTheNetwork) {
  // The first answer is a 400 with a JSON message, and the second is a good page, so the search
  // must send exactly two requests.
  script_route("www.ncei.noaa.gov", json::array({{{"status", 400}, {"body", "{\"message\": \"bad text\"}"}},
                                                 {{"status", 200}, {"json", answer(json::array({item()}))}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_ncei(context, "ghcn/daily", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/access/services/search/v1/datasets");
  // The slash is percent-encoded as %2F on the first try. The plain retry replaces it with a
  // space, sent as %20.
  EXPECT_EQ(sent[0]["query"], "text=ghcn%2Fdaily&limit=10");
  EXPECT_EQ(sent[1]["query"], "text=ghcn%20daily&limit=10");
}

}  // namespace
}  // namespace quorvane::sources
