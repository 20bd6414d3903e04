/*
 * Tests for the Data Commons source. datacommons_request builds the resolve call and
 * datacommons_item_to_dataset turns one resolver candidate into a record. read_datacommons_answer
 * reads only the first entity, up to a limit, and search_datacommons joins these steps over a
 * scripted network. Candidates come from one fixed JSON text with changes for each case. Answers
 * put them in the first of two entities, so the second entity's candidate would show up only if it
 * were wrongly read. The search tests check that the API key gates the request and goes only to
 * the resolve host.
 */
#include "sources/datacommons.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One candidate of the resolver's answer.
const char* const candidate_text = R"({
  "dcid": "Count_Person_Unemployed",
  "name": "Unemployed Persons",
  "dominantType": "StatisticalVariable",
  "typeOf": ["StatisticalVariable"],
  "metadata": {"score": "0.8731", "sentence": "number of unemployed people"}
})";

// Parses a fresh copy of the fixed candidate on each call, so one case's changes never leak into
// another; cases pass a null change where a member is meant to be missing.
json candidate(const json& changes = json::object()) {
  json c = json::parse(candidate_text);
  testing::apply_changes(c, changes);
  return c;
}

// The given candidates go under the first entity. A variable with dcid Second sits under a second
// entity, and no expected result ever contains it.
json answer(json candidates) {
  return {
      {"entities", json::array({{{"node", "unemployment"}, {"candidates", std::move(candidates)}},
                                {{"node", "other"}, {"candidates", json::array({candidate({{"dcid", "Second"}})})}}})}};
}

// Both credential forms must put only the key into X-API-Key: the header list holds exactly that
// one pair, so the user name of a UserKey is never sent.
TEST(DatacommonsRequest, KeyInItsCredentialHeader) {
  struct Case {
    core::Credential credential;
    const char* sent;
  };
  const Case cases[] = {{core::Token{"dc-key-1"}, "dc-key-1"}, {core::UserKey{"someone", "dc-key-2"}, "dc-key-2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // The request is built with nullptr as its first argument, with no network involved.
    const auto request = datacommons_request(nullptr, c.credential, "unemployment rate");
    EXPECT_EQ(request.url, "https://api.datacommons.org/v2/resolve");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"nodes", "unemployment rate"}, {"resolver", "indicator"}}));
    EXPECT_EQ(request.headers, (core::TextPairs{{"X-API-Key", c.sent}}));
    EXPECT_TRUE(core::is_credential_header(request, "X-API-Key"));
  }
}

TEST(DatacommonsAnswer, StatisticalVariableBecomesRecord) {
  core::Dataset expected;
  expected.title = "Unemployed Persons";
  expected.url = "https://datacommons.org/browser/Count_Person_Unemployed";
  expected.publisher = "Data Commons";
  EXPECT_EQ(datacommons_item_to_dataset(candidate()), expected);

  // With the name removed, the title falls back to the dcid.
  const auto untitled = datacommons_item_to_dataset(candidate({{"name", nullptr}}));
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "Count_Person_Unemployed");
}

TEST(DatacommonsAnswer, OnlyStatisticalVariablesAreKept) {
  struct Case {
    const char* name;
    json changes;
    bool kept;
  };
  // Only an exact StatisticalVariable entry inside the typeOf list keeps a candidate. dominantType
  // alone, a plain string, another casing or a missing dcid each drop it.
  const Case cases[] = {
      {"among other types", {{"typeOf", {"Thing", "StatisticalVariable"}}}, true},
      {"a place", {{"typeOf", {"Place"}}, {"dominantType", "Place"}}, false},
      {"dominant type alone does not count", {{"typeOf", nullptr}}, false},
      {"type as a string, not a list", {{"typeOf", "StatisticalVariable"}}, false},
      {"other spelling", {{"typeOf", {"statisticalvariable"}}}, false},
      {"no dcid", {{"dcid", nullptr}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datacommons_item_to_dataset(candidate(c.changes)).has_value(), c.kept);
  }
}

TEST(DatacommonsAnswer, ContainerRules) {
  // A missing entities member, a top-level array and a top-level null all give the same shape
  // failure.
  for (const json& broken : {json::parse(R"({"code": 3, "message": "bad"})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_datacommons_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no entities array"));
  }
  // By contrast, an empty or null entities, or a first entity whose candidates are missing or an
  // object, gives an empty result rather than an error.
  for (const json& quiet : {json::parse(R"({"entities": []})"), json::parse(R"({"entities": null})"),
                            json::parse(R"({"entities": [{"node": "x"}]})"),
                            json::parse(R"({"entities": [{"node": "x", "candidates": {}}]})")}) {
    SCOPED_TRACE(quiet.dump());
    const auto result = read_datacommons_answer(quiet, 10);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->empty());
  }
}

TEST(DatacommonsAnswer, FirstEntityOnlyAndSkipsDoNotCount) {
  // Worked case with limit 2: the place is skipped without using up the limit, A and B fill it,
  // and C is never reached.
  const auto result =
      read_datacommons_answer(answer(json::array({candidate({{"typeOf", {"Place"}}}), candidate({{"dcid", "A"}}),
                                                  candidate({{"dcid", "B"}}), candidate({{"dcid", "C"}})})),
                              2);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].url, "https://datacommons.org/browser/A");
  EXPECT_EQ((*result)[1].url, "https://datacommons.org/browser/B");
}

class DatacommonsSearch : public testing::HttpFixture {
 protected:
  SourceAnswer search(const core::Credentials& credentials) {
    const std::filesystem::path cache;
    const core::SourceContext context{agent_, credentials, cache, false};
    return search_datacommons(context, "unemployment", 10);
  }
};

// A route is scripted, yet with no Data Commons key the search fails as unauthorized 401 and
// records no request at all.
TEST_F(DatacommonsSearch, WithoutItsKeyNothingIsSent) {
  script_route("api.datacommons.org", json::array({{{"status", 200}, {"json", answer(json::array({candidate()}))}}}));
  const auto result = search(core::Credentials{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::unauthorized(401));
  EXPECT_TRUE(net_.requests().empty());
}

TEST_F(DatacommonsSearch, KeyGoesToItsHostAndNoFurther) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::DatacommonsApiKey,
                  {core::Token{"dc-secret-0123"}, core::EnvOrigin{"DATACOMMONS_API_KEY"}});
  // The API host answers with a redirect to another host, which then serves the answer.
  net_.script({{"routes",
                {{{"host", "api.datacommons.org"},
                  {"responses", {{{"status", 302}, {"redirect", "https://mirror.example/v2/resolve"}}}}},
                 {{"host", "mirror.example"},
                  {"responses", {{{"status", 200}, {"json", answer(json::array({candidate()}))}}}}}}}});
  const auto result = search(credentials);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
  const auto sent = net_.http_requests();
  // Two requests mean the redirect was followed. The key goes only on the first one, and the
  // request to the other host must carry none.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/v2/resolve");
  EXPECT_EQ(sent[0]["query"], "nodes=unemployment&resolver=indicator");
  EXPECT_EQ(header(sent[0], "X-API-Key"), "dc-secret-0123");
  EXPECT_EQ(sent[1]["host"], "mirror.example");
  EXPECT_EQ(header(sent[1], "X-API-Key"), "<absent>");
}

// The resolver lists every candidate; the search reads them only up to the tenth record, and
// places before the variables do not cost it any.
TEST_F(DatacommonsSearch, ManyCandidatesGiveTheRecordsOfTheWholeList) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::DatacommonsApiKey,
                  {core::Token{"dc-secret-0123"}, core::EnvOrigin{"DATACOMMONS_API_KEY"}});
  json candidates = json::array();
  // Worked numbers: indexes 0 to 29 and every even index are places. The first variable is
  // therefore Var_31, and the ten records are the odd indexes 31 to 49, long before the 200-item
  // list ends.
  for (int i = 0; i < 200; ++i) {
    candidates.push_back(i < 30 || i % 2 == 0
                             ? candidate({{"dcid", "Place_" + std::to_string(i)}, {"typeOf", {"Place"}}})
                             : candidate({{"dcid", "Var_" + std::to_string(i)}}));
  }
  const json whole = answer(candidates);
  script_route("api.datacommons.org", json::array({{{"status", 200}, {"json", whole}}}));
  const auto result = search(credentials);
  ASSERT_TRUE(result.ok()) << result.error();
  // The search result must equal a direct read of the same whole answer with the same limit of
  // ten.
  const auto expected = read_datacommons_answer(whole, 10);
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(result->size(), 10u);
  EXPECT_EQ(result.value(), expected.value());
  EXPECT_EQ(result->front().url, "https://datacommons.org/browser/Var_31");
}

}  // namespace
}  // namespace quorvane::sources
