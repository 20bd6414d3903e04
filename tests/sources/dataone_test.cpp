/*
 * Tests for the DataONE source. dataone_query_words splits a free-text query into words, and
 * dataone_request joins them into a Solr query. dataone_item_to_dataset maps one Solr document
 * into a record, and read_dataone_answer reads response.docs up to a limit. search_dataone sends
 * nothing when the query yields no words, and it does not retry a failed request. Documents come
 * from one fixed JSON text with changes for each case.
 */
#include "sources/dataone.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One document of the Solr answer, with the fields the request lists.
const char* const solr_doc = R"({
  "id": "doi:10.5063/F1Z60M87",
  "seriesId": "urn:uuid:7f4c2b6e-1a2b-4c3d-9e8f-0a1b2c3d4e5f",
  "title": "Kelp forest &amp; sea urchin surveys, Santa Barbara Channel",
  "abstract": "Annual <p>diver surveys</p> of kelp and urchins since 2001.",
  "dateUploaded": "2021-06-15T18:22:04.123Z",
  "datasource": "urn:node:KNB",
  "origin": ["Reed, Daniel", "Miller, Robert"],
  "contactOrganization": ["Santa Barbara Coastal LTER"]
})";

// Parses a fresh copy of the fixed document for each case, so changes never carry over between
// cases.
json item(const json& changes = json::object()) {
  json i = json::parse(solr_doc);
  testing::apply_changes(i, changes);
  return i;
}

// Wraps documents in a Solr-style answer. Only response.docs matters to the reader, and the other
// members are filler.
json answer(json docs) {
  return {{"responseHeader", {{"status", 0}, {"QTime", 4}}},
          {"response", {{"numFound", 2}, {"start", 0}, {"docs", std::move(docs)}}}};
}

// Joins words with a bar, so an empty word list gives an empty string, matching the cases that
// expect no words.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : "|") + word;
  return out;
}

TEST(DataoneRequest, QueryWords) {
  // Quotes, hyphens, brackets, punctuation and underscores separate words, and non-Latin letters
  // and digits stay in words. Only the exact upper-case operators OR, AND and NOT are dropped, so
  // Or, and and NOTE stay.
  const std::pair<const char*, const char*> cases[] = {
      {"climate AND \"sea ice\"", "climate|sea|ice"},
      {"kelp-forest (urchins)", "kelp|forest|urchins"},
      {"caf\u00e9 na\u00efve \u6d77\u6c34 \u0663\u0664", "caf\u00e9|na\u00efve|\u6d77\u6c34|\u0663\u0664"},
      {"a_b", "a|b"},
      {"Or and NOTE", "Or|and|NOTE"},
      {"OR AND NOT", ""},
      {"--- !?", ""},
      {"", ""},
  };
  for (const auto& [query, words] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(joined(dataone_query_words(query)), words);
  }
}

TEST(DataoneRequest, SolrQueryOfTheWords) {
  for (const std::uint64_t limit : {std::uint64_t{10}, std::uint64_t{0}, std::uint64_t{5000}}) {
    SCOPED_TRACE(limit);
    // The query words are built from a query with quotes and an operator, so the request only ever
    // sees bare words.
    const auto request = dataone_request(nullptr, dataone_query_words("climate AND \"sea ice\""), limit);
    EXPECT_EQ(request.url, "https://search.dataone.org/cn/v2/query/solr/");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // The words are joined with AND. Only current metadata documents are asked for, the field list
    // names exactly the members the reader uses, and rows takes the limit unchanged.
    EXPECT_EQ(request.query,
              (core::TextPairs{{"q", "climate AND sea AND ice"},
                               {"fq", "formatType:METADATA AND -obsoletedBy:*"},
                               {"fl", "id,seriesId,title,abstract,dateUploaded,datasource,origin,contactOrganization"},
                               {"rows", std::to_string(limit)},
                               {"wt", "json"}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(DataoneAnswer, DocumentBecomesRecord) {
  core::Dataset expected;
  // The HTML entity is decoded in the title, and the tags in the abstract are removed.
  expected.title = "Kelp forest & sea urchin surveys, Santa Barbara Channel";
  expected.url = "https://search.dataone.org/view/doi:10.5063/F1Z60M87";
  expected.description = "Annual diver surveys of kelp and urchins since 2001.";
  expected.publisher = "Reed, Daniel";
  // The seriesId here is not a DOI, so the DOI comes from the id, lowercased, and the updated
  // value keeps only the date part.
  expected.doi = "10.5063/f1z60m87";
  expected.updated = "2021-06-15";
  EXPECT_EQ(dataone_item_to_dataset(item()), expected);
}

TEST(DataoneAnswer, DoiFromTheSeriesIdElseTheId) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> doi;
  };
  // The seriesId is tried first and the id second. A doi: prefix of any case or a doi.org link of
  // any case is accepted, but a DOI prefix that is too short does not count. An id holding a DOI
  // without saying so gives none.
  const Case cases[] = {
      {"series id with an upper-case prefix", {{"seriesId", "DOI:10.1234/ABC"}}, "10.1234/abc"},
      {"series id as a resolver link", {{"seriesId", "https://doi.org/10.2000/xyz"}}, "10.2000/xyz"},
      {"series id whose DOI prefix is too short", {{"seriesId", "DOI:10.1/ABC"}}, "10.5063/f1z60m87"},
      {"series id not a DOI", {{"seriesId", "urn:uuid:1234"}}, "10.5063/f1z60m87"},
      {"series id says doi but holds none", {{"seriesId", "doi:nothing"}}, "10.5063/f1z60m87"},
      {"no series id", {{"seriesId", nullptr}}, "10.5063/f1z60m87"},
      {"a DOI inside an id that does not say so", {{"id", "knb.10.5063/x.1"}, {"seriesId", nullptr}}, std::nullopt},
      {"resolver link in the id", {{"id", "https://DOI.ORG/10.3000/Q"}}, "10.3000/q"},
      {"neither", {{"id", "knb.1234.5"}, {"seriesId", "urn:uuid:10.1234/x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = dataone_item_to_dataset(item(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
  }
}

TEST(DataoneAnswer, PublisherIsTheOriginElseTheContactElseTheNode) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> publisher;
  };
  // The publisher comes from the first origin, else the contact organisation, else the datasource.
  // Every leading urn:node: is stripped from the datasource, and a datasource that is only the
  // prefix gives none. An empty origin list falls through like a missing one.
  const Case cases[] = {
      {"origin", {}, "Reed, Daniel"},
      {"contact organisation", {{"origin", nullptr}}, "Santa Barbara Coastal LTER"},
      {"empty origin list", {{"origin", json::array()}}, "Santa Barbara Coastal LTER"},
      {"member node", {{"origin", nullptr}, {"contactOrganization", nullptr}}, "KNB"},
      {"repeated node prefix",
       {{"origin", nullptr}, {"contactOrganization", nullptr}, {"datasource", "urn:node:urn:node:ARCTIC"}},
       "ARCTIC"},
      {"prefix only",
       {{"origin", nullptr}, {"contactOrganization", nullptr}, {"datasource", "urn:node:"}},
       std::nullopt},
      {"nothing", {{"origin", nullptr}, {"contactOrganization", nullptr}, {"datasource", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = dataone_item_to_dataset(item(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->publisher, c.publisher);
  }
}

TEST(DataoneAnswer, IdGoesIntoTheViewLinkUnchanged) {
  // Slashes and colons in the id are not escaped in the view link.
  const auto record = dataone_item_to_dataset(item({{"id", "urn:uuid:ab/cd:ef"}}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url, "https://search.dataone.org/view/urn:uuid:ab/cd:ef");
}

TEST(DataoneAnswer, UnusableDocumentsAreSkipped) {
  // A document without a title or id, with a space in its id, or that is null gives no record.
  EXPECT_EQ(dataone_item_to_dataset(item({{"title", nullptr}})), std::nullopt);
  EXPECT_EQ(dataone_item_to_dataset(item({{"id", nullptr}})), std::nullopt);
  EXPECT_EQ(dataone_item_to_dataset(item({{"id", "two words"}})), std::nullopt);
  EXPECT_EQ(dataone_item_to_dataset(json(nullptr)), std::nullopt);
}

TEST(DataoneAnswer, ContainerRules) {
  // A response without docs, a missing response, and a top-level array or null all give the same
  // shape failure.
  for (const json& broken : {json::parse(R"({"response": {"numFound": 0}})"), json::parse(R"({"error": {}})"),
                             json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_dataone_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no response.docs"));
  }
  // docs that are null, an object or an empty array give an empty result, not an error.
  for (const json& docs : {json(nullptr), json::object(), json::array()}) {
    SCOPED_TRACE(docs.dump());
    const auto result = read_dataone_answer(answer(docs), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  // With limit 2 the first document has no title and is skipped, and two of the remaining three
  // are returned.
  const auto cut = read_dataone_answer(answer({item({{"title", nullptr}}), item(), item(), item()}), 2);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 2u);
}

// Each search uses empty credentials, an empty cache path and a limit of ten, so no key is
// involved for this source.
class DataoneSearch : public testing::HttpFixture {
 protected:
  SourceAnswer search(std::string_view query) {
    const core::SourceContext context{agent_, credentials_, cache_, false};
    return search_dataone(context, query, 10);
  }
  core::Credentials credentials_;
  std::filesystem::path cache_;
};

TEST_F(DataoneSearch, SendsTheWordsAndReadsTheAnswer) {
  script_route("search.dataone.org", json::array({{{"status", 200}, {"json", answer(json::array({item()}))}}}));
  const std::size_t mark = net_.http_requests().size();
  const auto result = search("kelp \"sea urchin\"");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/cn/v2/query/solr/");
  // The words reach the wire joined by AND, with spaces percent-encoded.
  EXPECT_TRUE(sent[0]["query"].get<std::string>().starts_with("q=kelp%20AND%20sea%20AND%20urchin&fq="));
}

TEST_F(DataoneSearch, NoWordsNoRequest) {
  script_route("search.dataone.org", json::array({{{"status", 200}, {"json", answer(json::array({item()}))}}}));
  // Each of these queries has no words after splitting, so the search returns an empty result with
  // no request.
  for (const char* query : {"", "?!", "OR AND NOT", "\"\" - ()"}) {
    SCOPED_TRACE(query);
    const std::size_t mark = net_.http_requests().size();
    const auto result = search(query);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(since(mark).size(), 0u);
  }
}

TEST_F(DataoneSearch, FailureIsNotRepeated) {
  // A 400 answer fails with that status, and exactly one request is recorded, so the failure is
  // not retried.
  script_route("search.dataone.org", json::array({{{"status", 400}, {"body", "{}"}}}));
  const std::size_t mark = net_.http_requests().size();
  const auto result = search("kelp:forest");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(400));
  EXPECT_EQ(since(mark).size(), 1u);
}

}  // namespace
}  // namespace quorvane::sources
