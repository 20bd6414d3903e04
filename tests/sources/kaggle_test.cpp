/*
 * Tests the Kaggle source. kaggle_request builds the GET for one numbered page of the dataset list
 * with the Kaggle credential as a header, and kaggle_page_count turns a limit into a number of
 * pages of 20. read_kaggle_page and kaggle_item_to_dataset map entries to records, and
 * search_kaggle_with walks the pages over a scripted exchange. A failing first page fails the
 * search, while a failing or malformed later page ends paging with the records already gathered.
 */
#include "sources/kaggle.h"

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

// Builds credentials holding only the Kaggle credential, which may be a token or a user name with
// key, recorded as coming from KAGGLE_API_TOKEN.
core::Credentials with_kaggle(core::Credential credential) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::KaggleApiToken, {std::move(credential), core::EnvOrigin{"KAGGLE_API_TOKEN"}});
  return credentials;
}

// Starts from the first entry of the kaggle_page.json fixture and applies `changes` to it.
json item(const json& changes = json::object()) {
  json i = testing::source_fixture("kaggle_page.json").at(0);
  testing::apply_changes(i, changes);
  return i;
}

// A page of `count` usable entries numbered from `first`.
json page(int first, int count) {
  json entries = json::array();
  for (int n = first; n < first + count; ++n) {
    // Each entry gets its own ref and a null url; the paging cases still count these entries as
    // records.
    entries.push_back(item({{"ref", "owner/set-" + std::to_string(n)}, {"url", nullptr}}));
  }
  return entries;
}

TEST(KaggleRequest, PageAndKey) {
  struct Case {
    const char* name;
    core::Credentials credentials;
    std::uint64_t page;
    core::TextPairs headers;
  };
  // No credential gives no headers; a token goes as Bearer, and a user name with key goes as HTTP
  // Basic built from both.
  const Case cases[] = {
      {"no key", {}, 1, {}},
      {"token", with_kaggle(core::Token{"KGAT_secret"}), 2, {{"Authorization", "Bearer KGAT_secret"}}},
      // The Kaggle tool's kaggle.json gives a user name with its key.
      {"tool's file", with_kaggle(core::UserKey{"jane", "abc123"}), 3, {{"Authorization", "Basic amFuZTphYmMxMjM="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = kaggle_request(nullptr, c.credentials, "ocean heat", c.page);
    EXPECT_EQ(request.url, "https://www.kaggle.com/api/v1/datasets/list");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // The query text goes unchanged as one search value, next to the page number given.
    EXPECT_EQ(request.query, (core::TextPairs{{"search", "ocean heat"}, {"page", std::to_string(c.page)}}));
    EXPECT_EQ(request.headers, c.headers);
    if (!c.headers.empty()) {
      EXPECT_TRUE(core::is_credential_header(request, "Authorization"));
    }
  }
}

TEST(KaggleRequest, PagesTheLimitTakes) {
  // Each expected count is the limit divided by 20 and rounded up: 21 takes 2 pages, 45 takes 3
  // and 0 takes none.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 0},  {1, 1},  {10, 1}, {20, 1},
                                                           {21, 2}, {45, 3}, {100, 5}};
  for (const auto& [limit, pages] : cases) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(kaggle_page_count(limit), pages);
  }
}

TEST(KaggleAnswer, EntriesBecomeRecords) {
  const auto result = read_kaggle_page(testing::source_fixture("kaggle_page.json"), 10);
  ASSERT_TRUE(result.ok()) << result.error();
  // items counts the fixture's two entries, and both of them make records.
  EXPECT_EQ(result->items, 2u);
  ASSERT_EQ(result->records.size(), 2u);

  core::Dataset heat;
  heat.title = "Global Ocean Heat Content";
  heat.url = "https://www.kaggle.com/datasets/noaa/global-ocean-heat";
  heat.description = "Yearly ocean heat content anomalies, 0-700 m & 0-2000 m";
  heat.publisher = "NOAA";
  heat.license = "CC0: Public Domain";
  heat.updated = "2023-08-14";
  heat.size_bytes = 5242880;
  heat.popularity = 15321;
  EXPECT_EQ(result->records[0], heat);

  core::Dataset argo;
  argo.title = "Argo float profiles";
  argo.url = "https://www.kaggle.com/datasets/argo/float-profiles";
  argo.publisher = "Argo";
  argo.updated = "2021-02-01";
  argo.size_bytes = 104857600;
  // A popularity of zero is kept as 0, and the second fixture entry gives no description or
  // license.
  argo.popularity = 0;
  EXPECT_EQ(result->records[1], argo);
}

TEST(KaggleAnswer, UnusableEntriesAreSkipped) {
  struct Case {
    const char* name;
    json changes;
  };
  // An entry without a ref or title, or with a link that is not on the web, makes no record.
  const Case cases[] = {
      {"no ref", {{"ref", nullptr}}},
      {"blank ref", {{"ref", "  "}}},
      {"no title", {{"title", nullptr}}},
      {"link not on the web", {{"url", "kaggle://datasets/x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kaggle_item_to_dataset(item(c.changes)), std::nullopt);
  }
  // A plain string in place of an entry gives no record.
  EXPECT_EQ(kaggle_item_to_dataset(json("x")), std::nullopt);
}

TEST(KaggleAnswer, PageMustBeAList) {
  for (const json& broken : {json::object({{"message", "Unauthorized"}}), json(nullptr), json("x")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_kaggle_page(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("expected a list of datasets"));
  }
  // A page of 20 read with limit 3 still counts all 20 items but keeps three records.
  const auto cut = read_kaggle_page(page(1, 20), 3);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->items, 20u);
  EXPECT_EQ(cut->records.size(), 3u);
}

TEST(KagglePaging, FullPagesLeadOnUpToWhatTheLimitTakes) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::vector<std::optional<json>> script;  // none: HTTP 500
    std::vector<std::string> pages_asked;
    std::size_t records;
  };
  // A page of 20 entries counts as full and leads to the next page, up to the count
  // kaggle_page_count gives for the limit; a shorter page ends paging. After the first page, an
  // HTTP 500 or an object in place of the list ends paging with the 20 records already read. A
  // limit of zero sends no request.
  const Case cases[] = {
      {"one page for ten", 10, {page(1, 20)}, {"1"}, 10},
      {"three pages for 45", 45, {page(1, 20), page(21, 20), page(41, 20)}, {"1", "2", "3"}, 45},
      {"a short page is the last", 45, {page(1, 19)}, {"1"}, 19},
      {"short second page", 45, {page(1, 20), page(21, 7)}, {"1", "2"}, 27},
      {"later failure stops quietly", 45, {page(1, 20), std::nullopt}, {"1", "2"}, 20},
      {"later page not a list", 45, {page(1, 20), json::object()}, {"1", "2"}, 20},
      {"five pages at most",
       100,
       {page(1, 20), page(21, 20), page(41, 20), page(61, 20), page(81, 20)},
       {"1", "2", "3", "4", "5"},
       100},
      {"limit zero asks nothing", 0, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& step : c.script) {
      if (step) {
        net.then(*step);
      } else {
        net.then_fail(core::FailureKind::status(500));
      }
    }
    const auto result = search_kaggle_with(net.exchange(), nullptr, {}, "ocean", c.limit);
    // Even the rows with a failing later page must give an ok result.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(net.sent_values("page"), c.pages_asked);
    EXPECT_EQ(result->size(), c.records);
  }
}

TEST(KagglePaging, FirstPageDecides) {
  // Unlike a later page, a failing first page passes its failure through.
  testing::ScriptedExchange failing;
  failing.then_fail(core::FailureKind::unauthorized(401));
  const auto result = search_kaggle_with(failing.exchange(), nullptr, {}, "ocean", 45);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::unauthorized(401));

  testing::ScriptedExchange shape;
  // An object as the first answer fails with the shape error rather than giving an empty result.
  shape.then({{"code", 404}});
  const auto broken = search_kaggle_with(shape.exchange(), nullptr, {}, "ocean", 45);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), core::FailureKind::shape("expected a list of datasets"));
}

class KaggleSearch : public testing::HttpFixture {};

TEST_F(KaggleSearch, KeyGoesToKaggleOnly) {
  script_route("www.kaggle.com",
               json::array({{{"status", 200}, {"json", testing::source_fixture("kaggle_page.json")}}}));
  const core::Credentials credentials = with_kaggle(core::Token{"KGAT_secret"});
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_kaggle(context, "ocean heat", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/v1/datasets/list");
  // The space in the query is percent-encoded as %20, and the request carries the Bearer token and
  // an Accept header for JSON.
  EXPECT_EQ(sent[0]["query"], "search=ocean%20heat&page=1");
  EXPECT_EQ(header(sent[0], "Authorization"), "Bearer KGAT_secret");
  EXPECT_EQ(header(sent[0], "Accept"), "application/json");
}

}  // namespace
}  // namespace quorvane::sources
