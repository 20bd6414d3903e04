/*
 * Checks the Synapse source from query to records: how a query becomes a POST body, how one search
 * hit becomes a dataset record, how modified times become dates, and which answer containers are
 * accepted. It also checks how a dataset pass followed by a project pass fills the limit. hit and
 * answer build inputs from one JSON template. The pass test feeds scripted replies through a fake
 * exchange and reads the sent bodies back, and the last test goes through the HTTP fixture.
 */
#include "sources/synapse.h"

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

// One hit of the search answer, trimmed to the members that matter plus a few.
const char* const synapse_hit = R"({
  "id": "syn2580853",
  "name": "AMP-AD Knowledge Portal",
  "path": [{"id": "syn2580853", "name": "AMP-AD"}],
  "node_type": "project",
  "description": "# Alzheimer's data\n\nGenomic and **clinical** data of the [AMP-AD](https://ampad.org) consortium.",
  "created_on": 1372204800000,
  "modified_on": 1700000000000,
  "created_by": "Sage"
})";

// Parses the template anew on each call, so the changes one test makes never reach another.
json hit(const json& changes = json::object()) {
  json h = json::parse(synapse_hit);
  testing::apply_changes(h, changes);
  return h;
}

// Builds an answer of count hits with ids syn<first> upward, e.g. answer(100, 3) gives syn100 to
// syn102. found stays 500 whatever count is, so the pass logic below must go by the hits received,
// not by found.
json answer(int first, int count) {
  json hits = json::array();
  for (int i = 0; i < count; ++i) hits.push_back(hit({{"id", "syn" + std::to_string(first + i)}}));
  return {{"found", 500}, {"start", 0}, {"hits", hits}};
}

TEST(SynapseRequest, PostOfTheWordsAndNodeType) {
  // The query is split on whitespace, the ideographic space U+3000 included, and leading and
  // trailing spaces vanish; OR is sent as a plain term like any other word.
  const auto request = synapse_request(nullptr, "  alzheimer\u3000RNA-seq OR brain ", "dataset", 10);
  EXPECT_EQ(request.url, "https://repo-prod.prod.sagebase.org/repo/v1/search");
  EXPECT_EQ(request.method, core::Method::Post);
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
  ASSERT_TRUE(request.body);
  // nlohmann::json keeps object keys sorted by default, so dump() yields booleanQuery, queryTerm,
  // size in this order and the string compare is stable.
  EXPECT_EQ(request.body->dump(), R"({"booleanQuery":[{"key":"node_type","value":"dataset"}],)"
                                  R"("queryTerm":["alzheimer","RNA-seq","OR","brain"],"size":10})");
  // An empty query still sends queryTerm, as an empty array, rather than leaving it out.
  EXPECT_EQ(synapse_body("", "project", 6).dump(),
            R"({"booleanQuery":[{"key":"node_type","value":"project"}],"queryTerm":[],"size":6})");
}

TEST(SynapseAnswer, HitBecomesRecord) {
  core::Dataset expected;
  expected.title = "AMP-AD Knowledge Portal";
  expected.url = "https://www.synapse.org/Synapse:syn2580853";
  // The Markdown is flattened: the heading mark and bold stars are dropped, a link keeps only its
  // text, and the blank line becomes one space.
  expected.description = "Alzheimer's data Genomic and clinical data of the AMP-AD consortium.";
  // The date comes from modified_on (1700000000000 ms), not from created_on.
  expected.updated = "2023-11-14";
  EXPECT_EQ(synapse_hit_to_dataset(hit()), expected);
  // Without a name or an id there is no record, while a missing description or modified_on only
  // leaves that field empty.
  EXPECT_EQ(synapse_hit_to_dataset(hit({{"name", nullptr}})), std::nullopt);
  EXPECT_EQ(synapse_hit_to_dataset(hit({{"id", nullptr}})), std::nullopt);
  const auto bare = synapse_hit_to_dataset(hit({{"description", nullptr}, {"modified_on", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
}

TEST(SynapseAnswer, ModifiedTimesInSecondsOrMilliseconds) {
  // Values up to 100000000000 are read as seconds and larger ones as milliseconds: 100000000000 s
  // lands in year 5138, but 100000000001 ms lands in 1973. Anything past the last millisecond of
  // 9999-12-31, 253402300799999, gives no date, as does the uint64 maximum.
  const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
      {1700000000000, "2023-11-14"},
      {1700000000, "2023-11-14"},
      {0, "1970-01-01"},
      {100000000000, "5138-11-16"},
      {100000000001, "1973-03-03"},
      {253402300799999, "9999-12-31"},
      {253402300800000, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {951782400, "2000-02-29"},
  };
  for (const auto& [time, date] : cases) EXPECT_EQ(synapse_date(time), date) << time;
}

TEST(SynapseAnswer, ContainerRules) {
  // Arrays, null and an object holding only a reason are all rejected with the shape failure "no
  // hits".
  for (const json& broken : {json::object({{"reason", "bad"}}), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_synapse_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no hits"));
  }
  // An object with found but no hits, or with hits that are null or an object, reads as an empty
  // answer rather than a failure.
  for (const json& ok : {json{{"found", 0}}, json{{"hits", nullptr}}, json{{"hits", json::object()}}}) {
    SCOPED_TRACE(ok.dump());
    const auto result = read_synapse_answer(ok, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

TEST(SynapsePasses, ProjectsFillWhatDatasetsLeave) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::vector<std::optional<json>> script;  // none: a 502
    std::vector<std::string> sizes;
    std::vector<std::string> types;
    std::optional<core::FailureKind> failure;
    std::size_t records;
  };
  // Each case lists the replies in order, then the size and node type each sent request must
  // carry. The second pass asks only for what the first left: 10 minus 4 found gives 6, 10 minus 2
  // gives 8. A pass returning more than asked is cut to the limit, limit 0 sends nothing, and any
  // failing pass fails the whole search, dropping records already read.
  const Case cases[] = {
      {"first pass fills", 10, {answer(1, 10)}, {"10"}, {"dataset"}, std::nullopt, 10},
      {"second pass for six",
       10,
       {answer(1, 4), answer(100, 9)},
       {"10", "6"},
       {"dataset", "project"},
       std::nullopt,
       10},
      {"both short", 10, {answer(1, 2), answer(100, 3)}, {"10", "8"}, {"dataset", "project"}, std::nullopt, 5},
      {"over-long pass is cut", 3, {answer(1, 5)}, {"3"}, {"dataset"}, std::nullopt, 3},
      {"limit zero asks nothing", 0, {}, {}, {}, std::nullopt, 0},
      {"second pass fails",
       10,
       {answer(1, 4), std::nullopt},
       {"10", "6"},
       {"dataset", "project"},
       core::FailureKind::status(502),
       0},
      {"second pass shape",
       10,
       {answer(1, 4), json{{"x", 1}}},
       {"10", "6"},
       {"dataset", "project"},
       core::FailureKind::shape("no hits"),
       0},
      {"first pass fails", 10, {std::nullopt}, {"10"}, {"dataset"}, core::FailureKind::status(502), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& step : c.script) {
      if (step) {
        net.then(*step);
      } else {
        net.then_fail(core::FailureKind::status(502));
      }
    }
    const auto result = search_synapse_with(net.exchange(), nullptr, "brain", c.limit);
    std::vector<std::string> sizes, types;
    for (const auto& request : net.sent()) {
      // Sizes are read back as dumped JSON, so they compare as the strings "10" and "6".
      sizes.push_back(request.body->at("size").dump());
      types.push_back(request.body->at("booleanQuery").at(0).at("value").get<std::string>());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(types, c.types);
    if (c.failure) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->size(), c.records);
    }
  }
}

class SynapseNetwork : public testing::HttpFixture {};

TEST_F(SynapseNetwork, SendsTheBodyAsJson) {
  script_route("repo-prod.prod.sagebase.org", json::array({{{"status", 200}, {"json", answer(1, 2)}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Counting the recorded requests first lets since(mark) return only those this search made.
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_synapse(context, "brain", 2);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/repo/v1/search");
  // The body goes out as UTF-8 JSON and parses back to exactly what synapse_body builds for the
  // dataset pass with size 2.
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()), synapse_body("brain", "dataset", 2));
}

}  // namespace
}  // namespace quorvane::sources
