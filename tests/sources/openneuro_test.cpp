/*
 * Tests the OpenNeuro catalog source: the GraphQL POST it builds, how one connection edge becomes
 * a core::Dataset, and how the listing walks pages by cursor. The helpers edge and page build
 * answers from one template edge, giving each page distinct ids. ScriptedExchange replays those
 * pages in order and records every request sent, so a test can check both the records returned and
 * the after variable of each request. A final fixture test sends the same request through the HTTP
 * test route to check what goes on the wire.
 */
#include "sources/openneuro.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One edge of the datasets connection, as the GraphQL query asks for it.
const char* const openneuro_edge = R"({
  "node": {
    "id": "ds000117",
    "analytics": {"downloads": 5321},
    "latestSnapshot": {
      "created": "2024-05-02T10:11:12.000Z",
      "size": 85000000000,
      "readme": "# Multisubject, multimodal face processing\n\nMEG, EEG and **fMRI** of 16 participants.",
      "description": {"Name": "Multisubject face processing", "DatasetDOI": "doi:10.18112/openneuro.ds000117.v1.0.6",
                      "License": "CC0"}
    }
  }
})";

// Parses the template afresh on each call, so callers may change the copy freely; only the node id
// is replaced, which keeps records from different pages apart.
json edge(const std::string& id = "ds000117") {
  json e = json::parse(openneuro_edge);
  e["node"]["id"] = id;
  return e;
}

// Builds one answer page of count edges with ids "ds" plus first, first+1 and so on; page(101, 3,
// ...) gives ds101, ds102 and ds103. A null more or cursor leaves that pageInfo member out
// entirely, while any other JSON value is written as given, so tests can model both absent and
// wrongly typed members.
json page(int first, int count, const json& more, const json& cursor) {
  json edges = json::array();
  for (int i = 0; i < count; ++i) edges.push_back(edge("ds" + std::to_string(first + i)));
  json info = json::object();
  if (!more.is_null()) info["hasNextPage"] = more;
  if (!cursor.is_null()) info["endCursor"] = cursor;
  return {{"data", {{"datasets", {{"pageInfo", info}, {"edges", edges}}}}}};
}

TEST(OpenneuroRequest, GraphqlPostWithTheCursor) {
  // Pins the query text's length, so any edit to the GraphQL string shows up here as well as in
  // the body check below.
  EXPECT_EQ(openneuro_graphql.size(), 251u);
  // With no cursor, variables.after must be JSON null; a cursor is sent as a JSON string.
  const auto first = openneuro_request(nullptr, std::nullopt);
  EXPECT_EQ(first.url, "https://openneuro.org/crn/graphql");
  EXPECT_EQ(first.method, core::Method::Post);
  EXPECT_EQ(first.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(first.query.empty());
  ASSERT_TRUE(first.body);
  // The body is compared as serialized text with the raw query spliced between quotes, which only
  // matches while the query holds no character that dump() would escape.
  EXPECT_EQ(first.body->dump(), R"({"query":")" + std::string(openneuro_graphql) + R"(","variables":{"after":null}})");
  const auto later = openneuro_request(nullptr, "Y3Vyc29yOjEwMA==");
  EXPECT_EQ(later.body->at("variables").dump(), R"({"after":"Y3Vyc29yOjEwMA=="})");
}

TEST(OpenneuroCatalog, EdgeBecomesRecord) {
  core::Dataset expected;
  expected.title = "Multisubject face processing";
  expected.url = "https://openneuro.org/datasets/ds000117";
  expected.description = "Multisubject, multimodal face processing MEG, EEG and fMRI of 16 participants.";
  expected.publisher = "OpenNeuro";
  expected.doi = "10.18112/openneuro.ds000117.v1.0.6";
  expected.license = "CC0";
  expected.updated = "2024-05-02";
  expected.size_bytes = 85000000000;
  expected.popularity = 5321;
  EXPECT_EQ(openneuro_edge_to_dataset(edge()), expected);

  // Without a Name the title falls back to the node id; without a snapshot the record still
  // exists, with the snapshot fields empty; without an id the edge yields no record.
  json unnamed = edge();
  unnamed["node"]["latestSnapshot"]["description"].erase("Name");
  EXPECT_EQ(openneuro_edge_to_dataset(unnamed)->title, "ds000117");
  json no_snapshot = edge();
  no_snapshot["node"].erase("latestSnapshot");
  const auto bare = openneuro_edge_to_dataset(no_snapshot);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "ds000117");
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->size_bytes, std::nullopt);
  json no_id = edge();
  no_id["node"].erase("id");
  EXPECT_EQ(openneuro_edge_to_dataset(no_id), std::nullopt);

  // Each license is length-1 copies of 'x' plus one two-byte UTF-8 character: at 100 it is 100
  // characters (101 bytes) and is kept, at 101 it is 101 characters (102 bytes) and is dropped, so
  // the cap lies between these two strings.
  for (std::size_t length : {100u, 101u}) {
    json licensed = edge();
    licensed["node"]["latestSnapshot"]["description"]["License"] = std::string(length - 1, 'x') + "\u00e9";
    const auto record = openneuro_edge_to_dataset(licensed);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->license.has_value(), length == 100) << length;
  }
}

TEST(OpenneuroCatalog, PagesFollowTheCursor) {
  struct Case {
    const char* name;
    std::vector<json> pages;
    std::vector<std::string> afters;
    std::size_t records;
  };
  // Each case lists the after value of every request, in order. The first is always null. A page
  // is followed only when hasNextPage is the boolean true and a cursor is present, so the text
  // "true" or a missing cursor ends the walk. A numeric cursor 7 is passed on as the string "7".
  // Edges that are not an array give no records but still succeed.
  const Case cases[] = {
      {"two pages", {page(1, 100, true, "c1"), page(101, 3, false, "c2")}, {"null", "\"c1\""}, 103},
      {"more without cursor ends", {page(1, 2, true, nullptr)}, {"null"}, 2},
      {"more as text ends", {page(1, 2, "true", "c1")}, {"null"}, 2},
      {"numeric cursor", {page(1, 1, true, 7), page(2, 1, false, nullptr)}, {"null", "\"7\""}, 2},
      {"edges not a list", {json{{"data", {{"datasets", {{"edges", json::object()}}}}}}}, {"null"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& p : c.pages) net.then(p);
    const auto result = list_openneuro_with(net.exchange(), nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::string> afters;
    // dump() turns the after variable into "null" or a quoted string, the same form as the afters
    // entries.
    for (const auto& request : net.sent()) afters.push_back(request.body->at("variables").at("after").dump());
    EXPECT_EQ(afters, c.afters);
    EXPECT_EQ(result->size(), c.records);
  }
}

TEST(OpenneuroCatalog, SixtyPagesAtMost) {
  testing::ScriptedExchange net;
  // Sixty pages are scripted, each claiming more and carrying a cursor.
  for (int i = 0; i < 60; ++i) net.then(page(i, 1, true, "c" + std::to_string(i)));
  const auto result = list_openneuro_with(net.exchange(), nullptr);
  ASSERT_TRUE(result.ok()) << result.error();
  // The test expects exactly sixty requests and sixty records with success, so the walk must stop
  // after the sixtieth page instead of asking again or failing.
  EXPECT_EQ(net.sent().size(), 60u);
  EXPECT_EQ(result->size(), 60u);
}

TEST(OpenneuroCatalog, AnyPageFailingFailsTheDownload) {
  testing::ScriptedExchange net;
  // A transport failure on page two fails the whole listing with that same failure kind, and the
  // hundred records of page one are not returned.
  net.then(page(1, 100, true, "c1")).then_fail(core::FailureKind::timeout());
  const auto result = list_openneuro_with(net.exchange(), nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::timeout());

  testing::ScriptedExchange shape;
  // A page holding only errors and no data fails as a shape failure that names the missing path.
  shape.then(page(1, 100, true, "c1")).then(json{{"errors", json::array({{{"message", "oops"}}})}});
  const auto broken = list_openneuro_with(shape.exchange(), nullptr);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), core::FailureKind::shape("no data.datasets"));
}

class OpenneuroNetwork : public testing::HttpFixture {};

TEST_F(OpenneuroNetwork, PostsTheQueryAsJson) {
  script_route("openneuro.org", json::array({{{"status", 200}, {"json", page(1, 2, false, nullptr)}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Records the request count before the call, so since() returns only the requests this test
  // made.
  const std::size_t mark = net_.http_requests().size();
  const auto result = list_openneuro(context);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/crn/graphql");
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/json; charset=utf-8");
  // The body sent on the wire must parse to the same JSON that openneuro_request builds, so the
  // network path leaves the body unchanged.
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()), *openneuro_request(nullptr, std::nullopt).body);
}

}  // namespace
}  // namespace quorvane::sources
