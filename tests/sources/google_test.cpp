/*
 * Checks the Dataset Search source, which reads records out of a results web page rather than an
 * API. google_request asks for the page in English. read_google_answer finds the script block
 * keyed ds:0, parses its data value as JSON and maps each entry with google_item_to_dataset up to
 * a limit. google_licence, google_date and google_size read single fields. Pages that are consent
 * or traffic walls count as blocked rather than as a shape failure.
 */
#include "sources/google.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "core/text.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One result of the ds:0 list: the record's fields sit at fixed places of the array at index 2.
json entry(const json& fields, const json& link = nullptr) {
  json e = json::array({nullptr, nullptr, json::array()});
  // Each pointer is prefixed with /2 so it lands inside the record array. Writing through a
  // pointer into null grows nested arrays padded with nulls, as nlohmann does for numeric tokens.
  for (const auto& [pointer, value] : fields.items()) e[json::json_pointer("/2" + pointer)] = value;
  // A null link is left out, so the entry then ends at index 2 and has no result link.
  if (!link.is_null()) e[4] = link;
  return e;
}

json usable(int n) {
  // Gives an entry with just a title at /1/0 and a landing page at /2/6/2, which is enough for a
  // record.
  return entry({{"/1/0", "Result " + std::to_string(n)}, {"/2/6/2", "https://data.example.org/" + std::to_string(n)}});
}

// A results page whose ds:0 block carries `data` as written, followed by the rest of the script.
std::string page_with(std::string_view data) {
  // A ds:1 block comes first, so the reader has to pick the block by its key. The doubled braces
  // are literal braces for fmt, and data is inserted unquoted so tests can place broken JSON
  // there.
  return fmt::format(
      "<html><head><script nonce=\"n\">AF_initDataCallback({{key: 'ds:1', hash: '2', data:[1], sideChannel: {{}}}});"
      "</script><script nonce=\"n\">AF_initDataCallback({{key: 'ds:0', hash: '1', data:{}, sideChannel: {{}}}});"
      "</script></head><body></body></html>",
      data);
}

// The entries list sits at index 1 of the data array, between nulls.
std::string page_of(const json& entries) { return page_with(json::array({nullptr, entries, nullptr}).dump()); }

TEST(GoogleRequest, AsksTheResultsPageInEnglish) {
  const auto request = google_request(nullptr, "ocean heat");
  EXPECT_EQ(request.url, "https://datasetsearch.research.google.com/search");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  // Only the search words and the language pair are sent, with no headers.
  EXPECT_EQ(request.query, (core::TextPairs{{"query", "ocean heat"}, {"hl", "en"}}));
  EXPECT_TRUE(request.headers.empty());
}

TEST(GooglePage, RecordsOfTheRealPageLayout) {
  // The fixture holds a page with two results in the real layout, and the expected records below
  // pin every field read from it.
  const auto result = read_google_answer(testing::source_text_fixture("google_results_page.html"), 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);

  core::Dataset ncei;
  ncei.title = "Global Ocean Heat Content 1955-2023";
  ncei.url = "https://www.ncei.noaa.gov/access/global-ocean-heat-content/";
  ncei.description = "Yearly and pentadal ocean heat content anomalies for the 0-700 m and 0-2000 m layers.";
  ncei.publisher = "NOAA";
  ncei.doi = "10.7289/v53f4mvp";
  ncei.license = "CC0-1.0";
  ncei.updated = "2021-03-05";
  ncei.size_bytes = 1234567890;
  // The result link also appears as an alias, even when it equals the landing page url.
  ncei.aliases = {"https://www.ncei.noaa.gov/access/global-ocean-heat-content/"};
  EXPECT_EQ((*result)[0], ncei);

  core::Dataset argo;
  argo.title = "Ocean heat flux from Argo floats";
  argo.url = "https://zenodo.org/records/3456789";
  argo.description = "Heat fluxes estimated from Argo profiles.";
  argo.publisher = "Roemmich, Dean";
  // A licence given as text rather than as a known code is kept as written.
  argo.license = "Creative Commons Attribution 4.0";
  argo.updated = "2019-07-01";
  argo.size_bytes = 480000;
  argo.aliases = {"https://zenodo.org/records/3456789"};
  EXPECT_EQ((*result)[1], argo);
}

TEST(GooglePage, ContainerRules) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<core::FailureKind> failure;  // none: an empty list
  };
  const auto shape = core::FailureKind::shape;
  // Consent forms, the unusual traffic notice and the sorry page are blocked. A page without ds:0,
  // a block without data, or data that is only white space are shape failures, each with its own
  // text. Data with no entries list, including a non-array or a bare literal, reads as empty,
  // while an entries member that is not a list fails. When every entry is unusable the failure
  // counts them, which sets a changed layout apart from an empty answer.
  const Case cases[] = {
      {"consent wall", "<html><form action=\"https://consent.google.com/save\"></form></html>",
       core::FailureKind::blocked()},
      {"traffic check", "<p>Our systems have detected unusual traffic from your network.</p>",
       core::FailureKind::blocked()},
      {"sorry page", "<a href=\"https://www.google.com/sorry/index?continue=x\">", core::FailureKind::blocked()},
      {"another page", "<html><body>Dataset Search</body></html>", shape("the results page has no ds:0 block")},
      {"marker without data", "AF_initDataCallback({key: 'ds:0', hash: '1'});", shape("the ds:0 block has no data")},
      {"data at the end", "AF_initDataCallback({key: 'ds:0', hash: '1', data: \r\n\t", shape("the ds:0 data is empty")},
      {"two nulls", page_with("[null,null]"), std::nullopt},
      {"one number", page_with("[7]"), std::nullopt},
      {"not an array", page_with("{\"a\":1}"), std::nullopt},
      {"a bare literal", page_with("true"), std::nullopt},
      {"an empty list", page_with("[null,[]]"), std::nullopt},
      {"a number for the list", page_with("[null,5]"), shape("ds:0[1] is not a list")},
      {"an object for the list", page_with("[null,{}]"), shape("ds:0[1] is not a list")},
      {"three unreadable entries",
       page_of(json::array({entry({{"/2/6/2", "https://a.example/1"}}), entry({{"/1/0", "no link"}}), json("x")})),
       shape("none of 3 results matched the known record layout")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_google_answer(c.page, 10);
    if (c.failure) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(result->empty());
    }
  }
}

TEST(GooglePage, BrokenJsonIsAShapeFailureInTheReadersWords) {
  // The reader is shown the value only, so what follows it in the script never counts against it,
  // while a number running into letters does.
  for (const std::string_view data : {"[null,[1,2", "12ab", "nul", "[null,[}"}) {
    SCOPED_TRACE(data);
    const auto result = read_google_answer(page_with(data), 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), core::FailureKind::Kind::Shape);
    // The failure text starts with the fixed prefix and then carries the parser's own words, which
    // must not be empty.
    EXPECT_TRUE(result.error().text().starts_with("ds:0 is not JSON: ")) << result.error().text();
    EXPECT_GT(result.error().text().size(), std::string_view("ds:0 is not JSON: ").size());
  }
  // Brackets and braces inside a quoted string do not end the value, so the title keeps them.
  const auto quoted = read_google_answer(page_with("[null,[[null,null,[null,[\"a ] } [\"],[null,null,null,null,null,"
                                                   "null,[null,null,\"https://x.example/1\"]]]]]]"),
                                         10);
  ASSERT_TRUE(quoted.ok()) << quoted.error();
  ASSERT_EQ(quoted->size(), 1u);
  EXPECT_EQ(quoted->front().title, "a ] } [");
}

TEST(GooglePage, LimitTakesTheFirstUsableEntries) {
  json entries = json::array();
  // The leading entry has no link and is skipped. A limit of 5 therefore yields results 1 to 5,
  // not counting the skipped entry.
  entries.push_back(entry({{"/1/0", "no link"}}));
  for (int n = 1; n <= 20; ++n) entries.push_back(usable(n));
  const auto result = read_google_answer(page_of(entries), 5);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 5u);
  EXPECT_EQ(result->front().url, "https://data.example.org/1");
  EXPECT_EQ(result->back().url, "https://data.example.org/5");
}

TEST(GoogleEntry, LinkFallsBackToTheResultLinkWhichIsAlsoAnAlias) {
  struct Case {
    const char* name;
    json entry;
    std::optional<std::string> url;  // none: skipped
    std::vector<std::string> aliases;
  };
  // The landing page at /2/6/2 wins over the result link at index 4. That link is cut at its first
  // # and kept as an alias, and it serves as the url when there is no landing page. A missing
  // title, a blank one (a zero-width space counts as blank), an ftp link or an entry that is not
  // an array gives no record.
  const Case cases[] = {
      {"landing page and link",
       entry({{"/1/0", "T"}, {"/2/6/2", "https://landing.example/1"}}, "https://link.example/1#__ds0_3"),
       "https://landing.example/1",
       {"https://link.example/1"}},
      {"link only, fragment cut",
       entry({{"/1/0", "T"}}, "https://link.example/2#__ds0_3#__more"),
       "https://link.example/2",
       {"https://link.example/2"}},
      {"link without fragment",
       entry({{"/1/0", "T"}}, "https://link.example/3"),
       "https://link.example/3",
       {"https://link.example/3"}},
      {"landing page only",
       entry({{"/1/0", "T"}, {"/2/6/2", "https://landing.example/4"}}),
       "https://landing.example/4",
       {}},
      {"neither", entry({{"/1/0", "T"}}), std::nullopt, {}},
      {"no title", entry({{"/2/6/2", "https://landing.example/5"}}), std::nullopt, {}},
      {"blank title", entry({{"/1/0", " \u200b "}, {"/2/6/2", "https://landing.example/6"}}), std::nullopt, {}},
      {"link not on the web", entry({{"/1/0", "T"}}, "ftp://files.example/7"), std::nullopt, {}},
      {"not an array", json::object({{"2", "x"}}), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = google_item_to_dataset(c.entry);
    if (!c.url) {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, *c.url);
    EXPECT_EQ(record->aliases, c.aliases);
  }
}

TEST(GoogleEntry, PublisherLicenceAndDoi) {
  const json base = {{"/1/0", "T"}, {"/2/6/2", "https://landing.example/1"}};
  struct Case {
    const char* name;
    json fields;
    std::optional<std::string> publisher;
    std::optional<std::string> license;
    std::optional<std::string> doi;
  };
  // The publisher is taken in order from the named publisher at /25/0/0, a single author at /32,
  // then the provider at /2/2, and lastly the host at /2/1. An author list split by a semicolon is
  // passed over.
  const Case cases[] = {
      {"named publisher first", {{"/25/0/0", "NOAA"}, {"/32", "Doe, J"}, {"/2/2", "noaa.gov"}}, "NOAA", {}, {}},
      {"one author", {{"/32", "Doe, J"}, {"/2/2", "noaa.gov"}}, "Doe, J", {}, {}},
      {"several authors are no publisher", {{"/32", "Doe, J; Roe, R"}, {"/2/2", "Provider"}}, "Provider", {}, {}},
      {"provider's host last", {{"/2/1", "data.example.org"}}, "data.example.org", {}, {}},
      {"licence text wins", {{"/13/0/0", 8}, {"/13/0/1/0", "ODbL"}}, {}, "ODbL", {}},
      {"licence code 8", {{"/13/0/0", 8}}, {}, "CC-BY-4.0", {}},
      {"licence code 50", {{"/13/0/0", 50}}, {}, "Apache-2.0", {}},
      {"unknown licence code", {{"/13/0/0", 3}}, {}, {}, {}},
      {"doi link", {{"/21", "https://doi.org/10.5061/DRYAD.X1"}}, {}, {}, "10.5061/dryad.x1"},
      {"no doi in the text", {{"/21", "not a doi"}}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fields = base;
    fields.update(c.fields);
    const auto record = google_item_to_dataset(entry(fields));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->publisher, c.publisher);
    EXPECT_EQ(record->license, c.license);
    EXPECT_EQ(record->doi, c.doi);
  }
  // More known codes are pinned directly; 0 is not one of them.
  EXPECT_EQ(google_licence(2), "CC0-1.0");
  EXPECT_EQ(google_licence(13), "CC-BY-SA-4.0");
  EXPECT_EQ(google_licence(18), "CC-BY-NC-4.0");
  EXPECT_EQ(google_licence(23), "CC-BY-NC-SA-4.0");
  EXPECT_EQ(google_licence(33), "CC-BY-NC-ND-4.0");
  EXPECT_EQ(google_licence(49), "MIT");
  EXPECT_EQ(google_licence(0), std::nullopt);
}

TEST(GoogleEntry, DatesOfTheMonthDayYearShape) {
  struct Case {
    const char* text;
    std::optional<std::string> date;  // none: the text stays as it is
  };
  // A capitalised month name, abbreviated or full, then a day from 1 to 31 and a four-digit year
  // becomes a dashed date. The parts may be separated by spaces or commas, a plus sign before a
  // number is accepted, and text after the year is ignored. Lower-case months, two-letter stems, a
  // missing year, a day out of range or with a suffix or minus sign, a year of another length,
  // day-first order and already dashed dates all give none.
  const Case cases[] = {
      {"Mar 5, 2021", "2021-03-05"},
      {"March 5, 2021", "2021-03-05"},
      {"Dec 31 1999", "1999-12-31"},
      {"Jan +1, +2020, 10:00", "2020-01-01"},
      {"  Sep,,7,,2015  ", "2015-09-07"},
      {"5 Mar 2021", std::nullopt},
      {"mar 5, 2021", std::nullopt},
      {"Ma 5, 2021", std::nullopt},
      {"Mar 5", std::nullopt},
      {"Mar 0, 2021", std::nullopt},
      {"Mar 32, 2021", std::nullopt},
      {"Mar 255, 2021", std::nullopt},
      {"Mar 5, 21", std::nullopt},
      {"Mar 5, 20210", std::nullopt},
      {"Mar 5th, 2021", std::nullopt},
      {"Mar -5, 2021", std::nullopt},
      {"2021-03-05", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(google_date(c.text), c.date);
    const auto record =
        google_item_to_dataset(entry({{"/1/0", "T"}, {"/2/6/2", "https://x.example/1"}, {"/39", c.text}}));
    ASSERT_TRUE(record);
    // When google_date gives none, the record keeps the text trimmed of white space, so unreadable
    // dates still reach updated.
    const std::string kept = std::string(core::trim_white_space(c.text));
    EXPECT_EQ(record->updated, c.date.value_or(kept));
  }
}

TEST(GoogleEntry, SizeIsTheByteCountInParentheses) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> size;
  };
  // The count inside the parentheses, before the word bytes, is read, and a leading space and plus
  // sign are allowed. It must fit 64 bits, so 18446744073709551615 is taken and one more is
  // refused. Commas, a missing number, a missing word bytes or missing parentheses give none.
  const Case cases[] = {
      {"12.3 MB (12345678 bytes)", 12345678},
      {"1 KB ( +1024 bytes)", 1024},
      {"0 B (0 bytes)", 0},
      {"17 EB (18446744073709551615 bytes)", 18446744073709551615ull},
      {"18 EB (18446744073709551616 bytes)", std::nullopt},
      {"12.3 MB (12,345,678 bytes)", std::nullopt},
      {"12.3 MB (bytes)", std::nullopt},
      {"12.3 MB ( bytes)", std::nullopt},
      {"12.3 MB (12345678)", std::nullopt},
      {"12.3 MB", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(google_size(c.text), c.size);
  }
}

class GoogleSearch : public testing::HttpFixture {};

TEST_F(GoogleSearch, ReadsThePageThroughTheNetwork) {
  script_route("datasetsearch.research.google.com",
               json::array({{{"status", 200},
                             {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                             {"body", testing::source_text_fixture("google_results_page.html")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  // A limit of 1 keeps only the first of the fixture's two records.
  const auto result = search_google(context, "ocean heat", 1);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->front().title, "Global Ocean Heat Content 1955-2023");
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/search");
  EXPECT_EQ(sent[0]["query"], "query=ocean%20heat&hl=en");
  // The request carries no Authorization header.
  EXPECT_EQ(header(sent[0], "Authorization"), "<absent>");
}

TEST_F(GoogleSearch, ConsentWallIsBlocked) {
  // A consent page served with status 200 still ends the search as blocked.
  script_route("datasetsearch.research.google.com",
               json::array({{{"status", 200},
                             {"body",
                              "<html><body><form action=\"https://consent.google.com/save\">"
                              "Before you continue</form></body></html>"}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const auto result = search_google(context, "ocean", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::blocked());
}

}  // namespace
}  // namespace quorvane::sources
