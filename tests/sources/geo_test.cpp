/*
 * Checks the GEO source, which searches NCBI's gds database in two steps. geo_search_request asks
 * esearch for ids, geo_summary_request asks esummary for those ids, and read_geo_summaries with
 * geo_summary_to_dataset turn the summaries into records in search order. ncbi_error_check turns
 * errors that the service sends with status 200 into failures. search_geo_with runs the steps over
 * a scripted exchange, so each test can stop them at a chosen point. The last tests check that an
 * API key travels in the query but is replaced by its variable name in any failure text.
 */
#include "sources/geo.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One summary of the esummary answer of db=gds, trimmed to the members that matter plus a few.
const char* const gds_summary = R"({
  "uid": "200012345",
  "accession": "GDS1234",
  "gds": "1234",
  "title": "Hypoxia <b>response</b> in liver",
  "summary": "Analysis of livers exposed to low oxygen.",
  "gpl": "570",
  "gse": "12345",
  "taxon": "Homo sapiens",
  "entrytype": "GDS",
  "pdat": "2024/01/15",
  "n_samples": 12
})";

// Parses the sample summary afresh and applies the changes, so each case patches its own copy.
json summary(const json& changes = json::object()) {
  json s = json::parse(gds_summary);
  testing::apply_changes(s, changes);
  return s;
}

// Builds an esearch answer whose idlist is placed as given, so tests can pass non-string ids or a
// non-array in its place.
json search_answer(const json& ids) {
  return {{"header", {{"type", "esearch"}, {"version", "0.3"}}},
          {"esearchresult", {{"count", "2"}, {"retmax", "2"}, {"retstart", "0"}, {"idlist", ids}}}};
}

// Puts result under the result member of an esummary answer; result may be any value, so the
// reader's handling of odd shapes can be tested.
json summary_answer(const json& result) { return {{"header", {{"type", "esummary"}}}, {"result", result}}; }

// Gives credentials holding key as the NCBI API key, recorded as coming from the NCBI_API_KEY
// variable; that name is what failure texts show in place of the key.
core::Credentials with_key(const std::string& key) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::NcbiApiKey, {core::Token{key}, core::EnvOrigin{"NCBI_API_KEY"}});
  return credentials;
}

// Collects the record urls, which are built from accessions, so a list of urls shows which
// summaries were read and in what order.
std::vector<std::string> urls(const std::vector<core::Dataset>& records) {
  std::vector<std::string> out;
  for (const auto& d : records) out.push_back(d.url);
  return out;
}

TEST(GeoRequest, IdentifyingPairsComeFirstAndTheKeyOnlyWhenSet) {
  // The email pair carries the build's contact value rather than a fixed text.
  const std::string email = build::contact;
  const core::Credentials none;
  const auto search = geo_search_request(nullptr, none, "hypoxia liver", 10);
  EXPECT_EQ(search.url, "https://eutils.ncbi.nlm.nih.gov/entrez/eutils/esearch.fcgi");
  EXPECT_EQ(search.method, core::Method::Get);
  EXPECT_EQ(search.timeout, std::chrono::seconds(15));
  // retmode, tool and email lead the query, followed by db and then the search term. The term is
  // wrapped in parentheses and limited to series and dataset entry types, and retmax is the limit
  // written as text.
  EXPECT_EQ(search.query, (core::TextPairs{{"retmode", "json"},
                                           {"tool", "quorvane"},
                                           {"email", email},
                                           {"db", "gds"},
                                           {"term", "(hypoxia liver) AND (gse[ETYP] OR gds[ETYP])"},
                                           {"retmax", "10"}}));
  EXPECT_TRUE(search.headers.empty());

  // With a key set, api_key comes after the identifying pairs and before db, and the ids are
  // joined by commas in the order given.
  const auto keyed = geo_summary_request(nullptr, with_key("k3y"), {"200012345", "100000001"});
  EXPECT_EQ(keyed.url, "https://eutils.ncbi.nlm.nih.gov/entrez/eutils/esummary.fcgi");
  EXPECT_EQ(keyed.query, (core::TextPairs{{"retmode", "json"},
                                          {"tool", "quorvane"},
                                          {"email", email},
                                          {"api_key", "k3y"},
                                          {"db", "gds"},
                                          {"id", "200012345,100000001"}}));
}

TEST(GeoAnswer, ErrorsAnsweredWithStatus200) {
  struct Case {
    json answer;
    std::optional<core::FailureKind> failure;
  };
  // Rate-limit wording is recognised whatever its case and becomes rate_limited. Other error text
  // becomes a shape failure with control characters turned into spaces. A top-level error wins
  // over esearchresult's ERROR, and an empty error or a normal answer gives no failure.
  const Case cases[] = {
      {{{"error", "API rate limit exceeded"}, {"count", "11"}}, core::FailureKind::rate_limited()},
      {{{"error", "Too many requests: RATE LIMIT reached"}}, core::FailureKind::rate_limited()},
      {{{"esearchresult", {{"ERROR", "Invalid query"}}}}, core::FailureKind::shape("Invalid query")},
      {{{"error", "Bad\u0007 thing"}}, core::FailureKind::shape("Bad  thing")},
      {{{"error", "first"}, {"esearchresult", {{"ERROR", "second"}}}}, core::FailureKind::shape("first")},
      {{{"error", ""}}, std::nullopt},
      {search_answer(json::array({"1"})), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    EXPECT_EQ(ncbi_error_check(c.answer), c.failure);
  }
}

TEST(GeoAnswer, SummaryBecomesRecord) {
  core::Dataset expected;
  // The title loses its markup, the url is the accession page and the publisher is a fixed name.
  // pdat becomes a dashed date, and the series named by gse becomes an alias url.
  expected.title = "Hypoxia response in liver";
  expected.url = "https://www.ncbi.nlm.nih.gov/geo/query/acc.cgi?acc=GDS1234";
  expected.description = "Analysis of livers exposed to low oxygen.";
  expected.publisher = "NCBI GEO";
  expected.updated = "2024-01-15";
  expected.aliases = {"https://www.ncbi.nlm.nih.gov/geo/query/acc.cgi?acc=GSE12345"};
  EXPECT_EQ(geo_summary_to_dataset(summary()), expected);

  struct Case {
    const char* name;
    json changes;
    std::optional<std::vector<std::string>> aliases;  // none: the record is skipped
  };
  // A series does not alias itself, and gse may be a number. A missing gse gives no aliases, and a
  // summary without accession or title is skipped.
  const Case cases[] = {
      {"series is its own gse", {{"accession", "GSE1234"}, {"gse", 1234}}, std::vector<std::string>{}},
      {"numeric gse",
       {{"gse", 1234}},
       std::vector<std::string>{"https://www.ncbi.nlm.nih.gov/geo/query/acc.cgi?acc=GSE1234"}},
      {"no gse", {{"gse", nullptr}}, std::vector<std::string>{}},
      {"no accession", {{"accession", nullptr}}, std::nullopt},
      {"no title", {{"title", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = geo_summary_to_dataset(summary(c.changes));
    if (!c.aliases) {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->aliases, *c.aliases);
  }
  // A missing summary or pdat leaves description and updated absent without dropping the record.
  const auto bare = geo_summary_to_dataset(summary({{"summary", nullptr}, {"pdat", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
}

TEST(GeoAnswer, IdsInSearchOrderAndOnlyTheirOwnMember) {
  // Summaries are keyed by uid. The extra keys hold a slash and a tilde to test that ids are
  // looked up as plain member names, not as JSON pointers.
  json result = {{"uids", json::array({"2", "1"})},
                 {"1", summary({{"accession", "GDS1"}})},
                 {"2", summary({{"accession", "GDS2"}})},
                 {"a/b", summary({{"accession", "GDS3"}})},
                 {"~", summary({{"accession", "GDS4"}})}};
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::uint64_t limit;
    std::vector<std::string> accessions;
  };
  // Records follow the ids passed in, not the order of result's members or its uids list, and ids
  // with no member are skipped. The pointer escapes a~1b and ~0 do not reach the slash and tilde
  // keys. An empty id, /1, uids, - and 0 all find nothing.
  const Case cases[] = {
      {"search order, not member order", {"2", "1"}, 10, {"GDS2", "GDS1"}},
      {"cut at the limit", {"2", "1"}, 1, {"GDS2"}},
      {"missing id skipped", {"9", "1"}, 10, {"GDS1"}},
      {"slash is part of the name", {"a/b", "a~1b"}, 10, {"GDS3"}},
      {"tilde is part of the name", {"~", "~0"}, 10, {"GDS4"}},
      {"ids that would be pointers or odd names", {"", "/1", "uids", "-", "0"}, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = read_geo_summaries(summary_answer(result), c.ids, c.limit);
    ASSERT_TRUE(records.ok()) << records.error();
    std::vector<std::string> expected;
    for (const auto& a : c.accessions) expected.push_back(geo_accession_url(a));
    EXPECT_EQ(urls(*records), expected);
  }
  // An answer without a result member, including one that is not an object, is a shape failure.
  for (const json& broken : {json::object(), json::array(), json("x"), json({{"header", {}}})}) {
    SCOPED_TRACE(broken.dump());
    const auto records = read_geo_summaries(broken, {"1"}, 10);
    ASSERT_FALSE(records.ok());
    EXPECT_EQ(records.error(), core::FailureKind::shape("no esummary result"));
  }
  // A result that is an array rather than an object is read as no summaries, not as a failure.
  const auto odd = read_geo_summaries(summary_answer(json::array()), {"1"}, 10);
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->empty());
}

TEST(GeoSearch, TwoStepsAndWhereTheyStop) {
  const auto shape = [](const char* text) { return core::FailureKind::shape(text); };
  struct Case {
    const char* name;
    // Each script step is one answer, in order; a missing step makes that call fail with status
    // 503. requests counts how many calls were made before the search stopped.
    std::vector<std::optional<json>> script;  // none: a 503
    std::size_t requests;
    std::optional<core::FailureKind> failure;
    std::size_t records;
  };
  // The non-string 7 among the ids is dropped, leaving two ids that both have summaries.
  const json two = search_answer(json::array({"2", 7, "1"}));
  const json found = summary_answer({{"1", summary({{"accession", "GDS1"}})}, {"2", summary({{"accession", "GDS2"}})}});
  // An idlist that is empty or holds no strings ends the search after esearch with no records. A
  // missing or non-array idlist, an error inside the answer, or a failed call stops it with that
  // failure, and the summary step can fail in the same ways.
  const Case cases[] = {
      {"both steps", {two, found}, 2, std::nullopt, 2},
      {"empty idlist asks once", {search_answer(json::array())}, 1, std::nullopt, 0},
      {"only non-string ids", {search_answer(json::array({1, nullptr}))}, 1, std::nullopt, 0},
      {"no idlist", {json{{"esearchresult", {{"count", "0"}}}}}, 1, shape("no esearchresult idlist"), 0},
      {"idlist not an array", {search_answer("1,2")}, 1, shape("no esearchresult idlist"), 0},
      {"search rate limited", {json{{"error", "API rate limit exceeded"}}}, 1, core::FailureKind::rate_limited(), 0},
      {"search fails", {std::nullopt}, 1, core::FailureKind::status(503), 0},
      {"summary fails", {two, std::nullopt}, 2, core::FailureKind::status(503), 0},
      {"summary error", {two, json{{"error", "Invalid uid"}}}, 2, shape("Invalid uid"), 0},
      {"summary without result", {two, json{{"header", {}}}}, 2, shape("no esummary result"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& step : c.script) {
      if (step) {
        net.then(*step);
      } else {
        net.then_fail(core::FailureKind::status(503));
      }
    }
    // Empty credentials send no key, and the limit of 10 exceeds every case's id count, so no
    // records are cut.
    const auto result = search_geo_with(net.exchange(), nullptr, core::Credentials{}, "liver", 10);
    EXPECT_EQ(net.sent().size(), c.requests);
    if (c.failure) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->size(), c.records);
    }
  }
}

TEST(GeoSearch, ServiceWordsQuotingTheKeyLoseIt) {
  // The esummary error quotes the key twice, and each copy is replaced by the name of the variable
  // the key came from.
  testing::ScriptedExchange net;
  net.then(search_answer(json::array({"1"})));
  net.then({{"error", "Invalid api_key=s3cret (s3cret)"}});
  const auto result = search_geo_with(net.exchange(), nullptr, with_key("s3cret"), "liver", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::shape("Invalid api_key=NCBI_API_KEY (NCBI_API_KEY)"));
}

TEST(GeoSearch, AKeyWrittenWithSpacesIsKnownWithoutThem) {
  // credentials.toml keeps a key as written; the service's words come back trimmed.
  struct Case {
    const char* error;
    const char* want;
  };
  // The key was stored with a trailing space. The service's text may quote it with or without that
  // space, or percent-encoded with %20, and each form is replaced whole by the variable name.
  const Case cases[] = {
      {"API key invalid: 1a2b3c4d5e ", "API key invalid: NCBI_API_KEY"},
      {"API key invalid: 1a2b3c4d5e", "API key invalid: NCBI_API_KEY"},
      {"api_key=1a2b3c4d5e%20 was refused", "api_key=NCBI_API_KEY was refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testing::ScriptedExchange net;
    net.then({{"error", c.error}});
    const auto result = search_geo_with(net.exchange(), nullptr, with_key("1a2b3c4d5e "), "liver", 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape(c.want));
  }
}

class GeoNetwork : public testing::HttpFixture {};

TEST_F(GeoNetwork, KeyTravelsInTheQueryAndNeverInAFailure) {
  // esearch answers with one id and esummary with a 404, so the search reaches the summary step
  // and fails there.
  net_.script({{"routes",
                {{{"host", "eutils.ncbi.nlm.nih.gov"},
                  {"path", "/entrez/eutils/esearch.fcgi"},
                  {"responses", {{{"status", 200}, {"json", search_answer(json::array({"1"}))}}}}},
                 {{"host", "eutils.ncbi.nlm.nih.gov"},
                  {"path", "/entrez/eutils/esummary.fcgi"},
                  {"responses", {{{"status", 404}, {"body", "no such tool"}}}}}}}});
  const core::Credentials credentials = with_key("secret-ncbi-key");
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_geo(context, "liver", 5);
  ASSERT_FALSE(result.ok());
  // Neither the shown text nor the diagnostic of the failure may contain the key.
  EXPECT_EQ((result.error().display() + result.error().diagnostic()).find("secret-ncbi-key"), std::string::npos);
  const auto sent = since(mark);
  // At least two requests are expected. The first, the search, must carry the key just before db,
  // and the second goes to esummary.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(sent[0]["query"].get<std::string>().find("&api_key=secret-ncbi-key&db=gds&"), std::string::npos);
  EXPECT_EQ(sent[1]["path"], "/entrez/eutils/esummary.fcgi");
}

}  // namespace
}  // namespace quorvane::sources
