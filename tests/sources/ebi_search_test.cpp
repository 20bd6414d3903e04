/*
 * Tests a search client that one EbiSearchConfig sets up with a domain name and a base link, to
 * which each accession is appended. It covers the GET request and its clamped size, plain_query's
 * removal of boolean operators and escaping of query syntax, how ebi_entry_to_dataset maps fields
 * and which entries it skips, and how read_ebi_answer checks the container and applies the
 * per-source limit. Through a faked network, ebi_family_search first sends the query as given.
 * Only when that is rejected with 400, and the plain form is non-empty and different, does it ask
 * once more; that second answer then stands, success or failure.
 */
#include "sources/ebi_search.h"

#include <gtest/gtest.h>

#include "support/dataset_print.h"
#include "support/http_fixture.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Domain name first, then the base link; a record url is this base followed by the accession, as
// EntryBecomesRecord shows.
const EbiSearchConfig arrayexpress{"biostudies-arrayexpress", "https://www.ebi.ac.uk/biostudies/arrayexpress/studies/"};

// Each field value is a list, the way the service returns fields; an empty list counts as absent.
json entry(const std::string& accession, const json& fields) {
  return {{"acc", accession}, {"id", accession}, {"source", "biostudies-arrayexpress"}, {"fields", fields}};
}

json heart_entry() {
  return entry("E-MTAB-1234", {{"name", {"RNA-seq of <i>failing</i> human hearts"}},
                               {"description", {"Transcriptomes of 40 hearts."}},
                               {"abstract", json::array()},
                               {"release_date", {"2019-05-01"}}});
}

// Only entries matters to the reader. hitCount and facets are there so answers look like the
// service's.
json answer(json entries) {
  return {{"hitCount", entries.size()}, {"entries", std::move(entries)}, {"facets", json::array()}};
}

TEST(EbiFamily, RequestAsksTheDomainForItsFields) {
  const auto request = ebi_search_request(nullptr, arrayexpress, "heart failure", 10);
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.url, std::string(ebi_search_base) + "biostudies-arrayexpress");
  EXPECT_TRUE(request.url.starts_with("https://"));
  EXPECT_TRUE(request.url.ends_with("/ebisearch/ws/rest/biostudies-arrayexpress"));
  EXPECT_EQ(request.query, (core::TextPairs{{"query", "heart failure"},
                                            {"format", "json"},
                                            {"size", "10"},
                                            {"fields", "name,description,abstract,release_date"}}));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  // Size is kept within 1..1000, so 0 is sent as "1" and 1001 as "1000". Index 2 is size because
  // the pairs keep a fixed order.
  EXPECT_EQ(ebi_search_request(nullptr, arrayexpress, "q", 0).query[2].second, "1");
  EXPECT_EQ(ebi_search_request(nullptr, arrayexpress, "q", 100).query[2].second, "100");
  EXPECT_EQ(ebi_search_request(nullptr, arrayexpress, "q", 1001).query[2].second, "1000");
}

TEST(EbiFamily, PlainQueryDropsOperatorsAndEscapesSyntax) {
  struct Case {
    const char* query;
    const char* plain;
  };
  // Upper-case OR, AND and NOT are dropped only as whole words, so "NOT-coding" keeps NOT and
  // escapes the hyphen. Parentheses, && and ^~*?!| and backslash are dropped. + / [ ] { } : " and
  // - are escaped with a backslash. Any whitespace, including an em space, collapses to one space
  // and is trimmed, and non-ASCII letters are kept.
  const Case cases[] = {
      {"cancer OR tumour", "cancer tumour"},
      {"title:\"heart failure\"", "title\\:\\\"heart failure\\\""},
      {"cancer", "cancer"},
      {"OR AND NOT ( && \"", ""},
      {"or Or oR", "or Or oR"},
      {"NOT-coding RNA", "NOT\\-coding RNA"},
      {"  spaced\u2003out\twords \n", "spaced out words"},
      {"C++ a/b [x] {y} ^~*?!|\\", "C\\+\\+ a\\/b \\[x\\] \\{y\\}"},
      {"\u00fcber-cell \u6570\u636e", "\u00fcber\\-cell \u6570\u636e"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_query(c.query), c.plain) << c.query;

  // Each call returns the next kept word, skipping operators, and nullopt once the words run out.
  core::Words words{"a AND b"};
  EXPECT_EQ(plain_query_words(words), "a");
  EXPECT_EQ(plain_query_words(words), "b");
  EXPECT_EQ(plain_query_words(words), std::nullopt);
}

TEST(EbiFamily, EntryBecomesRecord) {
  core::Dataset expected;
  // The <i> markup in the name is removed from the title, and the empty abstract list adds
  // nothing.
  expected.title = "RNA-seq of failing human hearts";
  expected.url = "https://www.ebi.ac.uk/biostudies/arrayexpress/studies/E-MTAB-1234";
  expected.description = "Transcriptomes of 40 hearts.";
  expected.updated = "2019-05-01";
  EXPECT_EQ(ebi_entry_to_dataset(heart_entry(), arrayexpress), expected);
}

TEST(EbiFamily, DescriptionFallsBackToTheAbstract) {
  auto e = heart_entry();
  e["fields"]["description"] = json::array();
  // The abstract is used only because the description list is now empty; once the abstract is
  // removed, the record has no description.
  e["fields"]["abstract"] = {"From the abstract."};
  EXPECT_EQ(ebi_entry_to_dataset(e, arrayexpress)->description, "From the abstract.");
  e["fields"].erase("abstract");
  EXPECT_EQ(ebi_entry_to_dataset(e, arrayexpress)->description, std::nullopt);
}

TEST(EbiFamily, EntriesWithoutAccessionOrTitleAreSkipped) {
  auto no_accession = heart_entry();
  no_accession.erase("acc");
  EXPECT_EQ(ebi_entry_to_dataset(no_accession, arrayexpress), std::nullopt);
  auto no_title = heart_entry();
  no_title["fields"]["name"] = json::array();
  EXPECT_EQ(ebi_entry_to_dataset(no_title, arrayexpress), std::nullopt);
  auto spaced_accession = heart_entry();
  // An accession containing a space also makes the entry unusable.
  spaced_accession["acc"] = "E MTAB";
  EXPECT_EQ(ebi_entry_to_dataset(spaced_accession, arrayexpress), std::nullopt);
}

TEST(EbiFamily, AnswerShapes) {
  // Anything without an entries array fails, including hitCount alone, a null or object entries,
  // and a bare top-level array of entries; an empty entries array is a success with no records.
  for (const json& bad : {json{{"hitCount", 0}}, json{{"entries", nullptr}}, json{{"entries", json::object()}},
                          json::array({heart_entry()})}) {
    const auto result = read_ebi_answer(bad, arrayexpress, 10);
    ASSERT_FALSE(result.ok()) << bad.dump();
    EXPECT_EQ(result.error(), core::FailureKind::shape("no entries array"));
  }
  const auto empty = read_ebi_answer({{"entries", json::array()}}, arrayexpress, 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(EbiFamily, StopsAtPerSource) {
  json entries = json::array();
  for (int i = 1; i <= 5; ++i)
    entries.push_back(entry("E-" + std::to_string(i), {{"name", {"Study " + std::to_string(i)}}}));
  // The first entry loses its title and is skipped without counting toward the limit of 2, so
  // Study 2 and Study 3 are returned.
  entries[0]["fields"]["name"] = json::array();
  const auto result = read_ebi_answer(answer(entries), arrayexpress, 2);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].title, "Study 2");
  EXPECT_EQ((*result)[1].url, "https://www.ebi.ac.uk/biostudies/arrayexpress/studies/E-3");
}

// The glue, through the fake network: the retry after a rejected query and when it is not made.
class EbiFamilySearch : public testing::HttpFixture {
 protected:
  void script(json responses) { script_route(ebi_host(), std::move(responses)); }

  static std::string ebi_host() {
    // The host is the text between "://" and the next "/" of ebi_search_base, so the fake route
    // follows the base wherever it points.
    std::string_view rest = ebi_search_base.substr(ebi_search_base.find("://") + 3);
    return std::string(rest.substr(0, rest.find('/')));
  }

  // The decoded "query" parameter of each request sent.
  std::vector<std::string> queries_sent() const {
    std::vector<std::string> out;
    for (const auto& request : net_.http_requests()) {
      EXPECT_EQ(request["path"], "/ebisearch/ws/rest/biostudies-arrayexpress");
      // Accept is expected on the wire even though the request from ebi_search_request lists no
      // headers.
      EXPECT_EQ(header(request, "Accept"), "application/json");
      const std::string raw = request["query"].get<std::string>();
      const std::size_t start = raw.find("query=");
      if (start == std::string::npos) {
        out.push_back("<no query>");
        continue;
      }
      // Cuts up to the next "&"; when there is none, find returns npos and substr runs to the end.
      // For example "query=a%20b&format=json" gives "a%20b".
      const std::string encoded = raw.substr(start + 6, raw.find('&', start) - start - 6);
      std::string decoded;
      for (std::size_t i = 0; i < encoded.size(); ++i) {
        // A "%" is decoded only when two characters follow it, read as hex; "+" becomes a space as
        // in form encoding.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
          decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += encoded[i] == '+' ? ' ' : encoded[i];
        }
      }
      out.push_back(decoded);
    }
    return out;
  }

  static json rejected() { return {{"status", 400}, {"json", {{"errorMessage", "Cannot parse query"}}}}; }
  static json found() { return {{"status", 200}, {"json", answer(json::array({heart_entry()}))}}; }
};

TEST_F(EbiFamilySearch, RejectedQueryIsAskedOnceMoreInPlainWords) {
  script(json::array({rejected(), found()}));
  // The quoted, field-scoped query is rejected, the escaped plain form is sent, and its one entry
  // is returned.
  const auto result = ebi_family_search(agent_, arrayexpress, "title:\"heart failure\"", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].url, "https://www.ebi.ac.uk/biostudies/arrayexpress/studies/E-MTAB-1234");
  EXPECT_EQ(queries_sent(), (std::vector<std::string>{"title:\"heart failure\"", "title\\:\\\"heart failure\\\""}));
}

TEST_F(EbiFamilySearch, SecondAnswerReplacesTheFirstEvenWhenItFails) {
  // The retry's 503 replaces the first 400, so the caller sees 503.
  script(json::array({rejected(), {{"status", 503}}}));
  const auto result = ebi_family_search(agent_, arrayexpress, "cancer OR tumour", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(503));
  EXPECT_EQ(queries_sent(), (std::vector<std::string>{"cancer OR tumour", "cancer tumour"}));
}

TEST_F(EbiFamilySearch, NoSecondRequestWhenThePlainFormIsEmptyOrTheSame) {
  // "cancer" has the same plain form, and "OR ( && NOT" has an empty one, so in both cases the 400
  // stands after one request. The script is re-armed each iteration.
  for (const char* query : {"cancer", "OR ( && NOT"}) {
    SCOPED_TRACE(query);
    script(json::array({rejected(), found()}));
    const std::size_t mark = net_.http_requests().size();
    const auto result = ebi_family_search(agent_, arrayexpress, query, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::status(400));
    EXPECT_EQ(since(mark).size(), 1u);
  }
}

TEST_F(EbiFamilySearch, OtherFailuresAreNotRetriedInPlainWords) {
  // A 500 is returned at once; the scripted success after it is never requested.
  script(json::array({{{"status", 500}}, found()}));
  const auto result = ebi_family_search(agent_, arrayexpress, "cancer OR tumour", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(500));
  EXPECT_EQ(net_.http_requests().size(), 1u);
}

}  // namespace
}  // namespace quorvane::sources
