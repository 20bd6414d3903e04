/*
 * Tests the PANGAEA source: the GET request with a clamped count, the reduction of a query to
 * plain words, how a result's citation HTML becomes a core::Dataset, the answer rules, and the
 * single retry after a status 500. Each result carries a URI and an html citation. The title is
 * cut from the markup between the end of strong and the end of the link, and the abstract from the
 * content cell after the Abstract label. search_pangaea_with sends the query as given and, on a
 * 500, once more with the query words joined by spaces.
 */
#include "sources/pangaea.h"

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

// The citation markup of one result, as the search writes it.
const char* const citation_html =
    R"(<div class="citation"><a class="dataset-link" href="https://doi.pangaea.de/10.1594/PANGAEA.940123">)"
    R"(<strong>Smith, Jane; Roe, Rick (2022):</strong> Sea ice thickness &amp; snow depth, <i>Fram</i> Strait</a>. )"
    R"(PANGAEA, https://doi.org/10.1594/PANGAEA.940123</div>)"
    R"(<table class="meta"><tr><td class="title">Abstract:</td>)"
    R"(<td class="content">Ice thickness from <b>airborne</b> EM surveys &amp; drill holes.</td></tr>)"
    R"(<tr><td class="title">Coverage:</td><td class="content">Fram Strait</td></tr></table>)";

// The URI has the doi: form; its lowercased DOI gives both the doi and the doi.org link of the
// record.
json item(const json& changes = json::object()) {
  json i = {{"URI", "doi:10.1594/PANGAEA.940123"}, {"score", 3.72}, {"position", 1}, {"html", citation_html}};
  testing::apply_changes(i, changes);
  return i;
}

json answer(json results) { return {{"totalCount", 2}, {"offset", 0}, {"results", std::move(results)}}; }

// Joins the words with single spaces and gives an empty string for no words, so expected results
// read as plain text.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(PangaeaRequest, QueryAndClampedCount) {
  // count is the limit clamped to 1..500: 0 becomes 1, and 501 becomes 500.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {10, "10"}, {0, "1"}, {500, "500"}, {501, "500"}, {100, "100"}};
  for (const auto& [limit, count] : cases) {
    SCOPED_TRACE(limit);
    const auto request = pangaea_request(nullptr, "sea ice", limit);
    EXPECT_EQ(request.url, "https://www.pangaea.de/advanced/search.php");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"q", "sea ice"}, {"count", count}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(PangaeaRequest, QueryWordsLoseTheSearchSyntax) {
  // Quotes, parentheses, brackets, braces and colons split words. Leading * and ? are trimmed, and
  // words made only of them vanish, while inner and trailing ones stay ("a*b", "c?"). Only
  // upper-case OR, AND and NOT are dropped, so TO and mixed case stay. No-break and ideographic
  // spaces split words. A query of only operators or quotes gives no words.
  const std::pair<const char*, const char*> cases[] = {
      {"*ocean AND (temperature OR salinity)", "ocean temperature salinity"},
      {"title:\"sea ice\"", "title sea ice"},
      {"??what *?x ?*", "what x"},
      {"a*b c?", "a*b c?"},
      {"[1990 TO 2000] {x}", "1990 TO 2000 x"},
      {"Or And not ORACLE", "Or And not ORACLE"},
      {"caf\u00e9\u00a0cr\u00e8me\u3000x", "caf\u00e9 cr\u00e8me x"},
      {"OR AND NOT", ""},
      {"(\"\")", ""},
      {"sea ice", "sea ice"},
  };
  for (const auto& [query, words] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(join(pangaea_query_words(query)), words);
  }
}

TEST(PangaeaAnswer, CitationBecomesRecord) {
  core::Dataset expected;
  // &amp; is unescaped and inner tags such as <i> and <b> are stripped, in both the title and the
  // abstract; the author and year inside strong are not part of the title.
  expected.title = "Sea ice thickness & snow depth, Fram Strait";
  expected.url = "https://doi.org/10.1594/pangaea.940123";
  expected.description = "Ice thickness from airborne EM surveys & drill holes.";
  expected.publisher = "PANGAEA";
  expected.doi = "10.1594/pangaea.940123";
  EXPECT_EQ(pangaea_item_to_dataset(item()), expected);
}

TEST(PangaeaAnswer, CitationParts) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> title;  // none: the result is skipped
    std::optional<std::string> description;
  };
  // A record needs a DOI from the URI, in doi: or doi.org link form, and an html string in which
  // the end of strong comes before an end of link. The abstract comes from the first content cell
  // after the "Abstract:" label and is left out when that cell is missing or unclosed; a missing
  // abstract does not drop the record.
  const Case cases[] = {
      {"no URI", {{"URI", nullptr}}, std::nullopt, std::nullopt},
      {"URI without a DOI", {{"URI", "https://www.pangaea.de/expeditions/PS100"}}, std::nullopt, std::nullopt},
      {"URI as a DOI link",
       {{"URI", "https://doi.org/10.1594/PANGAEA.1"}},
       "Sea ice thickness & snow depth, Fram Strait",
       "Ice thickness from airborne EM surveys & drill holes."},
      {"no html", {{"html", nullptr}}, std::nullopt, std::nullopt},
      {"html not a string", {{"html", 5}}, std::nullopt, std::nullopt},
      {"no strong end", {{"html", "<a href=\"x\">Sea ice</a>"}}, std::nullopt, std::nullopt},
      {"no link end after it",
       {{"html", "<a href=\"x\">x</a><strong>A:</strong> Sea ice"}},
       std::nullopt,
       std::nullopt},
      {"no abstract", {{"html", "<a><strong>A:</strong> Sea ice</a>"}}, "Sea ice", std::nullopt},
      {"abstract without its cell",
       {{"html", "<a><strong>A:</strong> Sea ice</a> Abstract: none"}},
       "Sea ice",
       std::nullopt},
      {"cell before the abstract label",
       {{"html",
         "<a><strong>A:</strong> Sea ice</a><td class=\"content\">Early</td>Abstract:<td class=\"content\">Late</td>"}},
       "Sea ice",
       "Late"},
      {"abstract cell not closed",
       {{"html", "<a><strong>A:</strong> Sea ice</a>Abstract:<td class=\"content\">Open"}},
       "Sea ice",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = pangaea_item_to_dataset(item(c.changes));
    if (!c.title) {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, *c.title);
    EXPECT_EQ(record->description, c.description);
  }
}

TEST(PangaeaAnswer, ContainerRules) {
  for (const json& broken : {json::parse(R"({"error": "x"})"), json::array({item()}), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_pangaea_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  }
  for (const json& results : {json(nullptr), json::array(), json::object()}) {
    SCOPED_TRACE(results.dump());
    const auto result = read_pangaea_answer(answer(results), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  // When results exist but none of them yields a citation, the answer fails as a shape problem
  // instead of returning an empty list.
  const auto none_usable = read_pangaea_answer(answer({item({{"URI", nullptr}}), item({{"html", nullptr}})}), 10);
  ASSERT_FALSE(none_usable.ok());
  EXPECT_EQ(none_usable.error(), core::FailureKind::shape("no citation in any result"));

  // One usable result is enough to succeed, and the limit of one then caps the list even though
  // two usable items follow.
  const auto some_usable = read_pangaea_answer(answer({item({{"URI", nullptr}}), item(), item()}), 1);
  ASSERT_TRUE(some_usable.ok());
  EXPECT_EQ(some_usable->size(), 1u);
}

TEST(PangaeaRetry, OnlyA500IsAskedAgainWithTheQueryWords) {
  const auto s500 = core::FailureKind::status(500);
  // Each case gives the query, the scripted outcome of each attempt, the q values expected to be
  // sent, and the expected failure, where nullopt means success. Only a 500 leads to a second
  // attempt, and only when the words differ from the query: "(\"OR\")" has no words, and "sea ice"
  // is already plain, so their 500 stands. A failure of the second attempt replaces the first.
  const testing::RetryCase cases[] = {
      {"words answer",
       "*ocean AND (temperature OR salinity)",
       {s500, std::nullopt},
       {"*ocean AND (temperature OR salinity)", "ocean temperature salinity"},
       std::nullopt},
      {"words' failure stands",
       "title:ice",
       {s500, core::FailureKind::status(503)},
       {"title:ice", "title ice"},
       core::FailureKind::status(503)},
      {"nothing but syntax", "(\"OR\")", {s500}, {"(\"OR\")"}, s500},
      {"already plain", "sea ice", {s500}, {"sea ice"}, s500},
      {"400 is not retried",
       "title:ice",
       {core::FailureKind::status(400)},
       {"title:ice"},
       core::FailureKind::status(400)},
      {"502 is not retried",
       "title:ice",
       {core::FailureKind::status(502)},
       {"title:ice"},
       core::FailureKind::status(502)},
      {"timeout is not retried",
       "title:ice",
       {core::FailureKind::timeout()},
       {"title:ice"},
       core::FailureKind::timeout()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    // The one-item answer is the successful reply, so expect_outcome is told to expect one record
    // on success.
    testing::play(net, c, answer(json::array({item()})));
    const auto result = search_pangaea_with(net.exchange(), nullptr, c.query, 10);
    EXPECT_EQ(net.sent_values("q"), c.sent);
    testing::expect_outcome(result, c, 1);
  }
}

class PangaeaSearch : public testing::HttpFixture {};

TEST_F(PangaeaSearch, RetriesWithTheWordsThroughTheNetwork) {
  // The 500 carries a plain-text body, not JSON, and must still lead to the retry.
  script_route("www.pangaea.de", json::array({{{"status", 500}, {"body", "Internal Server Error"}},
                                              {{"status", 200}, {"json", answer(json::array({item()}))}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_pangaea(context, "ice:(thickness)", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->front().publisher, "PANGAEA");
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/advanced/search.php");
  EXPECT_EQ(sent[0]["query"], "q=ice%3A(thickness)&count=10");
  // The second query holds only the words, so the colon and the parentheses are gone and the words
  // are joined by a space.
  EXPECT_EQ(sent[1]["query"], "q=ice%20thickness&count=10");
}

}  // namespace
}  // namespace quorvane::sources
