/*
 * Tests the Roboflow search reader at four levels: the request built for a query and a page, one
 * answer read into dataset records, paging through answers played back by a scripted exchange, and
 * a whole search sent through the HTTP fixture. Most cases start from the first project in
 * roboflow_search.json and apply JSON changes to it, so the expected titles, descriptions and
 * counts are that fixture's values. Paging cases build pages of numbered projects, which makes new
 * and repeated records easy to tell apart.
 */
#include "sources/roboflow.h"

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

// Credentials holding only the Roboflow key, marked as coming from the ROBOFLOW_API_KEY variable.
core::Credentials with_key(std::string key) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::RoboflowApiKey,
                  {core::Token{std::move(key)}, core::EnvOrigin{"ROBOFLOW_API_KEY"}});
  return credentials;
}

json project(const json& changes = json::object()) {
  // With no changes this is the fixture's first project as it stands.
  json p = testing::source_fixture("roboflow_search.json")["results"][0];
  testing::apply_changes(p, changes);
  return p;
}

// An answer of the projects numbered from `first` to `last`.
json page(int first, int last) {
  // Projects differ only in the number at the end of their url, so the same number on two pages is
  // the same project.
  json results = json::array();
  // The range is inclusive: page(1, 3) holds three projects and page(5, 5) one.
  for (int n = first; n <= last; ++n) {
    results.push_back(project({{"url", "https://universe.roboflow.com/ws/project-" + std::to_string(n)}}));
  }
  return {{"results", results}};
}

TEST(RoboflowRequest, QueryPageAndKey) {
  // No agent is needed to build the request; the page number goes out as text, and the key travels
  // as a Bearer token in a header that counts as a credential.
  const auto request = roboflow_request(nullptr, core::Token{"rf_secret"}, "hard hat", 4);
  EXPECT_EQ(request.url, "https://api.roboflow.com/universe/search");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  EXPECT_EQ(request.query, (core::TextPairs{{"q", "hard hat"}, {"page", "4"}}));
  EXPECT_EQ(request.headers, (core::TextPairs{{"Authorization", "Bearer rf_secret"}}));
  EXPECT_TRUE(core::is_credential_header(request, "Authorization"));
}

TEST(RoboflowAnswer, ProjectsBecomeRecords) {
  const auto result = read_roboflow_page(testing::source_fixture("roboflow_search.json"), 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);

  core::Dataset hats;
  hats.title = "Hard Hat Workers";
  hats.url = "https://universe.roboflow.com/joseph-nelson/hard-hat-workers";
  hats.description = "Construction site images with helmets and heads labelled.";
  hats.license = "CC BY 4.0";
  hats.popularity = 120;
  EXPECT_EQ((*result)[0], hats);

  core::Dataset panels;
  panels.title = "Solar panels from above";
  panels.url = "https://universe.roboflow.com/aerial/solar-panels";
  // The second fixture project's description comes out as "instance-segmentation", the project
  // type, as in the blank-description fallback below.
  panels.description = "instance-segmentation";
  panels.license = "MIT";
  panels.popularity = 310;
  EXPECT_EQ((*result)[1], panels);
}

TEST(RoboflowAnswer, FallbacksAndSkips) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> title;  // none: skipped
    std::optional<std::string> description;
    std::optional<std::uint64_t> popularity;
  };
  // An absent title means the item must be skipped and the other fields go unchecked; the cases
  // pin that name wins over title, a blank description falls back to the type, zero stars stay
  // zero rather than falling back to downloads, and a missing url or one without a scheme drops
  // the item.
  const Case cases[] = {
      {"name before title",
       {{"title", "Other"}},
       "Hard Hat Workers",
       "Construction site images with helmets and heads labelled.",
       120},
      {"title without name",
       {{"name", nullptr}, {"title", "Hats"}},
       "Hats",
       "Construction site images with helmets and heads labelled.",
       120},
      {"blank description gives the type", {{"description", " "}}, "Hard Hat Workers", "object-detection", 120},
      {"stars of 0 still count",
       {{"stars", 0}},
       "Hard Hat Workers",
       "Construction site images with helmets and heads labelled.",
       0},
      {"downloads without stars",
       {{"stars", nullptr}},
       "Hard Hat Workers",
       "Construction site images with helmets and heads labelled.",
       5400},
      {"neither",
       {{"stars", nullptr}, {"downloads", nullptr}, {"description", nullptr}, {"type", nullptr}},
       "Hard Hat Workers",
       std::nullopt,
       std::nullopt},
      {"no title at all", {{"name", nullptr}}, std::nullopt, {}, {}},
      {"no link at all", {{"url", nullptr}}, std::nullopt, {}, {}},
      {"link not on the web", {{"url", "universe.roboflow.com/x"}}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = roboflow_item_to_dataset(project(c.changes));
    if (!c.title) {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, *c.title);
    EXPECT_EQ(record->description, c.description);
    EXPECT_EQ(record->popularity, c.popularity);
  }
}

TEST(RoboflowAnswer, TheListIsTheFirstArrayOfThree) {
  const json one = json::array({project()});
  struct Case {
    const char* name;
    json answer;
    std::optional<std::size_t> records;  // none: "no result list"
  };
  // The list is looked for under "results", "data" and "projects", or is the answer itself when
  // that is an array; a "results" that is not an array is passed over, but an empty "results"
  // array is taken as it is, and finding no list gives the shape failure "no result list".
  const Case cases[] = {
      {"results", {{"results", one}}, 1},
      {"data", {{"data", one}}, 1},
      {"projects", {{"projects", one}}, 1},
      {"results not a list, projects is", {{"results", {{"a", 1}}}, {"projects", one}}, 1},
      {"results empty wins", {{"results", json::array()}, {"projects", one}}, 0},
      {"the answer itself", one, 1},
      {"none of the three", {{"items", one}}, std::nullopt},
      {"no list anywhere", {{"results", "x"}}, std::nullopt},
      {"a string", json("x"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_roboflow_page(c.answer, 10);
    if (!c.records) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), core::FailureKind::shape("no result list"));
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->size(), *c.records);
    }
  }
}

TEST(RoboflowPaging, PagesUntilEnoughOrNothingNew) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::vector<json> pages;
    std::size_t pages_asked;
    std::size_t records;
  };
  std::vector<json> endless;
  // Ten pages of two distinct projects each, numbered 1-2, 3-4 and so on up to 19-20.
  for (int n = 0; n < 10; ++n) endless.push_back(page(n * 2 + 1, n * 2 + 2));
  // Paging stops once the limit is reached (cutting the last page), when a page brings nothing
  // new, or when a page is empty, and never goes past page ten, so a limit of 100 over endless
  // pages gets 20 records from ten requests.
  const Case cases[] = {
      {"one page is enough", 2, {page(1, 5)}, 1, 2},
      {"second page fills up and is cut", 5, {page(1, 3), page(4, 9)}, 2, 5},
      {"a repeated page adds nothing", 10, {page(1, 3), page(1, 3)}, 2, 3},
      {"partly repeated pages go on", 10, {page(1, 3), page(3, 5), page(5, 5)}, 3, 5},
      {"an empty page stops", 10, {page(1, 3), json::array()}, 2, 3},
      {"page ten is the last", 100, endless, 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    // Each scripted page answers one request, in order.
    for (const auto& p : c.pages) net.then(p);
    const auto result = search_roboflow_with(net.exchange(), nullptr, with_key("k"), "hats", c.limit);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(net.sent().size(), c.pages_asked);
    EXPECT_EQ(result->size(), c.records);
    if (c.pages_asked > 1) {
      // The last request's page number equals the count of pages asked, so pages are numbered from
      // 1 without gaps.
      EXPECT_EQ(net.sent_values("page").back(), std::to_string(c.pages_asked));
    }
  }
}

TEST(RoboflowPaging, AnyPageFailingIsTheAnswer) {
  testing::ScriptedExchange net;
  net.then(page(1, 3));
  net.then_fail(core::FailureKind::rate_limited());
  // A failing second page is the whole answer: the three records from the first page are not
  // returned.
  const auto result = search_roboflow_with(net.exchange(), nullptr, with_key("k"), "hats", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::rate_limited());

  testing::ScriptedExchange shape;
  shape.then(page(1, 3));
  shape.then({{"error", "bad"}});
  const auto broken = search_roboflow_with(shape.exchange(), nullptr, with_key("k"), "hats", 10);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), core::FailureKind::shape("no result list"));
}

TEST(RoboflowPaging, WithoutTheKeyNothingIsAsked) {
  testing::ScriptedExchange net;
  // Without a key the search fails as unauthorized with 401 before any request is sent.
  const auto result = search_roboflow_with(net.exchange(), nullptr, core::Credentials{}, "hats", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::unauthorized(401));
  EXPECT_TRUE(net.sent().empty());
}

class RoboflowSearch : public testing::HttpFixture {};

TEST_F(RoboflowSearch, KeyGoesAsBearerToTheApiHost) {
  script_route("api.roboflow.com",
               json::array({{{"status", 200}, {"json", testing::source_fixture("roboflow_search.json")}}}));
  const core::Credentials credentials = with_key("rf_secret");
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Counting requests first lets `since(mark)` see only those this search sends.
  const std::size_t mark = net_.http_requests().size();
  // The fixture page holds two projects, enough for a limit of 2, so exactly one request is
  // expected, asking for page 1 with the space in the query escaped as %20.
  const auto result = search_roboflow(context, "hard hat", 2);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/universe/search");
  EXPECT_EQ(sent[0]["query"], "q=hard%20hat&page=1");
  EXPECT_EQ(header(sent[0], "Authorization"), "Bearer rf_secret");
}

}  // namespace
}  // namespace quorvane::sources
