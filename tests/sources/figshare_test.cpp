/*
 * Checks the figshare search: the POST request with its JSON body and clamped page size, the rule
 * that very short queries are not sent, how one article becomes a record, and how a list of
 * articles is read under a limit. Records start from the first article of the shared fixture with
 * JSON changes applied. The fixture-based suite sends requests through a scripted network to check
 * what goes out.
 */
#include "sources/figshare.h"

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

json article(const json& changes = json::object()) {
  json a = testing::source_fixture("figshare_articles.json")[0];
  testing::apply_changes(a, changes);
  return a;
}

// The page size is the limit held between 1 and 100, so 0 gives 1 and 250 gives 100. The request
// carries no query or headers, only a body.
TEST(FigshareRequest, PostsTheSearchWithAClampedPageSize) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t page_size;
  };
  const Case cases[] = {{10, 10}, {0, 1}, {1, 1}, {100, 100}, {250, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = figshare_request(nullptr, "coral reef", c.limit);
    EXPECT_EQ(request.method, core::Method::Post);
    EXPECT_EQ(request.url, "https://api.figshare.com/v2/articles/search");
    EXPECT_TRUE(request.query.empty());
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    ASSERT_TRUE(request.body.has_value());
    EXPECT_EQ(*request.body, (json{{"search_for", "coral reef"}, {"item_type", 3}, {"page_size", c.page_size}}));
  }
}

// Length is counted in characters, not bytes. Two accented letters take four bytes in UTF-8 and
// two CJK characters take six, yet both count as two and are too short. A space counts, so "a b"
// is long enough.
TEST(FigshareRequest, QueriesOfTwoCharactersOrFewerAreTooShort) {
  struct Case {
    const char* query;
    bool too_short;
  };
  const Case cases[] = {
      {"", true},
      {"ab", true},
      {"\u00e9\u00e9", true},
      {"\u6c34\u8cea", true},
      {"abc", false},
      {"\u00e9\u00e9\u00e9", false},
      {"a b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(figshare_query_too_short(c.query), c.too_short);
  }
}

// The modified date wins over the published one, giving 2023-03-14. The record carries no
// description or publisher.
TEST(FigshareAnswer, ArticleBecomesRecord) {
  core::Dataset expected;
  expected.title = "Coral reef survey transects 2010\u20132020";
  expected.url = "https://figshare.com/articles/dataset/Coral_reef_survey/21456789";
  expected.doi = "10.6084/m9.figshare.21456789.v2";
  expected.updated = "2023-03-14";
  EXPECT_EQ(figshare_item_to_dataset(article()), expected);
}

// The DOI is cut out of whatever text holds it and lower-cased, so a resolver link gives
// 10.6084/m9.figshare.1. Empty text, or text with no DOI, gives none. The date falls back from
// modified to published, then to nothing.
TEST(FigshareAnswer, FieldsFromTheirPlaces) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> doi;
    std::optional<std::string> updated;
  };
  const Case cases[] = {
      {"published date without a modified one",
       {{"modified_date", nullptr}},
       "10.6084/m9.figshare.21456789.v2",
       "2022-11-02"},
      {"no date at all",
       {{"modified_date", nullptr}, {"published_date", nullptr}},
       "10.6084/m9.figshare.21456789.v2",
       std::nullopt},
      {"empty DOI", {{"doi", ""}}, std::nullopt, "2023-03-14"},
      {"DOI as a resolver link",
       {{"doi", "https://doi.org/10.6084/M9.FIGSHARE.1"}},
       "10.6084/m9.figshare.1",
       "2023-03-14"},
      {"no DOI in the text", {{"doi", "figshare"}}, std::nullopt, "2023-03-14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = figshare_item_to_dataset(article(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
    EXPECT_EQ(record->updated, c.updated);
  }
}

// Five unusable entries come first: no title, no link, a link without a scheme, a title that is
// empty once markup is removed, and a bare string. With a limit of 1 the reader still reaches the
// first good article, so skipped entries are not counted. With 10, both fixture articles come
// back.
TEST(FigshareAnswer, UnusableArticlesAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("figshare_articles.json");
  answer.insert(answer.begin(), article({{"title", nullptr}}));
  answer.insert(answer.begin(), article({{"url_public_html", nullptr}}));
  answer.insert(answer.begin(), article({{"url_public_html", "figshare.com/articles/1"}}));
  answer.insert(answer.begin(), article({{"title", " <b></b> "}}));
  answer.insert(answer.begin(), json("not an article"));
  const auto result = read_figshare_answer(answer, 1);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->front().url, "https://figshare.com/articles/dataset/Coral_reef_survey/21456789");

  const auto both = read_figshare_answer(answer, 10);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->size(), 2u);
}

// Any top-level value but an array fails with one shape error, including an error object. An empty
// array is a valid empty result.
TEST(FigshareAnswer, AnythingButAListFails) {
  for (const json& broken : {json::object(), json::parse(R"({"message": "Invalid search", "code": "BadRequest"})"),
                             json(nullptr), json("x"), json(3)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_figshare_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("expected a list of articles"));
  }
  const auto empty = read_figshare_answer(json::array(), 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Runs search_figshare through the fixture's agent, with no credentials and an empty cache path.
class FigshareSearch : public testing::HttpFixture {
 protected:
  SourceAnswer search(std::string_view query, std::uint64_t limit) {
    const core::Credentials credentials;
    const std::filesystem::path cache;
    return search_figshare({agent_, credentials, cache, false}, query, limit);
  }
};

// Short queries return an empty success before any request. So nothing new shows after the mark,
// even though a route is scripted.
TEST_F(FigshareSearch, ShortQueriesSendNothing) {
  script_route("api.figshare.com", json::array({{{"status", 200}, {"json", json::array()}}}));
  for (const char* query : {"ab", "\u00e9\u00e8", ""}) {
    SCOPED_TRACE(query);
    const std::size_t mark = net_.http_requests().size();
    const auto result = search(query, 10);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(since(mark).empty());
  }
}

TEST_F(FigshareSearch, SendsTheBodyAsJsonAndReadsTheList) {
  script_route("api.figshare.com",
               json::array({{{"status", 200}, {"json", testing::source_fixture("figshare_articles.json")}}}));
  const std::size_t mark = net_.http_requests().size();
  const auto result = search("abc", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/v2/articles/search");
  EXPECT_EQ(sent[0]["query"], "");
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()),
            (json{{"item_type", 3}, {"page_size", 10}, {"search_for", "abc"}}));
  // The body text keeps its keys in alphabetical order: item_type, then page_size, then
  // search_for. The Content-Type need only start with application/json, since rfind at position 0
  // tests for a prefix.
  const std::string body = sent[0]["body"];
  EXPECT_LT(body.find("item_type"), body.find("page_size"));
  EXPECT_LT(body.find("page_size"), body.find("search_for"));
  EXPECT_EQ(header(sent[0], "Content-Type").rfind("application/json", 0), 0u);
}

// A 422 from the service comes back as the plain 422 status failure.
TEST_F(FigshareSearch, FailureOfTheExchangePassesUp) {
  script_route("api.figshare.com", json::array({{{"status", 422}, {"body", "{\"message\": \"bad\"}"}}}));
  const auto result = search("coral", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(422));
}

}  // namespace
}  // namespace quorvane::sources
