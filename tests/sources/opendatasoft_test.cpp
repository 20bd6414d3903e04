/*
 * Tests the Opendatasoft adapter: the catalogue request and its where filter from
 * opendatasoft_filter, removing a leading link from descriptions, turning catalogue datasets into
 * records, taking the DOI only from references, and reading an answer up to a limit. The last test
 * runs a search through HttpFixture and inspects the request sent. dataset_with copies the first
 * fixture dataset and edits only its metas.default object.
 */
#include "sources/opendatasoft.h"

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

// The first dataset with its default metas varied.
json dataset_with(const json& changes) {
  // Loads the fixture again on each call, so the edits in one case never reach another.
  json d = testing::source_fixture("opendatasoft_datasets.json")["results"][0];
  testing::apply_changes(d["metas"]["default"], changes);
  return d;
}

TEST(OpendatasoftRequest, FilterAndClampedLimit) {
  struct Case {
    std::uint64_t limit;
    const char* sent;
  };
  // The limit is clamped to 1..100, so 0 is sent as "1" and 250 as "100".
  const Case cases[] = {{10, "10"}, {0, "1"}, {100, "100"}, {250, "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = opendatasoft_request(nullptr, "air quality", c.limit);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://data.opendatasoft.com/api/explore/v2.1/catalog/datasets");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // The query is placed inside a search("...") string literal, which is passed as the where
    // parameter.
    EXPECT_EQ(request.query, (core::TextPairs{{"where", "search(\"air quality\")"}, {"limit", c.sent}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(OpendatasoftRequest, QueryIsEscapedInsideTheStringLiteral) {
  struct Case {
    const char* query;
    const char* filter;
  };
  // Runs of whitespace (spaces, tabs, newlines, U+3000) fold to one space and the ends are
  // trimmed. Each backslash and each double quote gets a backslash before it, so the literal
  // cannot be closed early. An empty query gives search("").
  const Case cases[] = {
      {"air   quality", R"(search("air quality"))"},
      {"  air\t\nquality\u3000 ", R"(search("air quality"))"},
      {"a\\\"b", R"(search("a\\\"b"))"},
      {"\"x\"", R"(search("\"x\""))"},
      {"c:\\data", R"(search("c:\\data"))"},
      {"", R"(search(""))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(opendatasoft_filter(c.query), c.filter);
  }
}

TEST(OpendatasoftAnswer, LeadingLinkBeforeALineBreakIsDropped) {
  struct Case {
    const char* name;
    const char* description;
    const char* kept;
  };
  // A leading <a ...>...</a> is removed only when it opens the text, is closed, and is followed by
  // <br> after optional whitespace; the <br> is removed with it. An unclosed link, a break after a
  // second link, a link later in the text or an upper-case <A> leaves the text unchanged.
  const Case cases[] = {
      {"link, space, break", "<a href=\"x\">Nice</a> <br><p>Body</p>", "<p>Body</p>"},
      {"link, break at once", "<a href=\"x\">Nice</a><br>Body", "Body"},
      {"link, line feed, break", "<a href=\"x\">Nice</a>\n\t<br>Body", "Body"},
      {"link without a break", "<a href=\"x\">Nice</a> <p>Body</p>", "<a href=\"x\">Nice</a> <p>Body</p>"},
      {"unclosed link", "<a href=\"x\">Nice <br>Body", "<a href=\"x\">Nice <br>Body"},
      {"a break only after a second link", "<a href=\"x\">A</a> and <a href=\"y\">B</a><br>Body",
       "<a href=\"x\">A</a> and <a href=\"y\">B</a><br>Body"},
      {"no leading link", "<p>Body</p><a href=\"x\">Nice</a><br>", "<p>Body</p><a href=\"x\">Nice</a><br>"},
      {"upper-case tag is not a link", "<A href=\"x\">Nice</A><br>Body", "<A href=\"x\">Nice</A><br>Body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_leading_link(c.description), c.kept);
  }
}

TEST(OpendatasoftAnswer, DatasetsBecomeRecords) {
  core::Dataset expected;
  expected.title = "Temp\u00e9rature de surface de la mer";
  expected.url = "https://opendata.nice.fr/explore/dataset/temperature-de-surface-de-la-mer/";
  expected.description = "Relev\u00e9s horaires des bou\u00e9es de la baie des Anges.";
  expected.publisher = "Ville de Nice";
  expected.doi = "10.1234/nice.sst";
  expected.license = "Licence Ouverte v2.0 (Etalab)";
  expected.updated = "2024-03-02";
  const json answer = testing::source_fixture("opendatasoft_datasets.json");
  EXPECT_EQ(opendatasoft_item_to_dataset(answer["results"][0]), expected);

  // The second dataset's record has no DOI, license or update date, so those fields stay absent.
  core::Dataset second;
  second.title = "Sea temperature stations";
  second.url = "https://opendata.roubaix.fr/explore/dataset/sea-temperature/";
  second.description = "Stations and their temperatures.";
  second.publisher = "Open Data Roubaix";
  EXPECT_EQ(opendatasoft_item_to_dataset(answer["results"][1]), second);
}

TEST(OpendatasoftAnswer, DoiOnlyFromAResolverAddress) {
  struct Case {
    json references;
    std::optional<std::string> doi;
  };
  // A DOI is taken only when references is exactly the https resolver address followed by a
  // non-empty DOI, and it is lower-cased. A bare DOI, text before the address, http, nothing after
  // the address, or null gives none.
  const Case cases[] = {
      {"https://doi.org/10.1000/A", "10.1000/a"},
      {"10.1000/A", std::nullopt},
      {"See https://doi.org/10.1000/A", std::nullopt},
      {"http://doi.org/10.1000/A", std::nullopt},
      {"https://doi.org/", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.references.dump());
    const auto record = opendatasoft_item_to_dataset(dataset_with({{"references", c.references}}));
    // The record is made whatever references holds; only the DOI depends on it.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
  }
}

TEST(OpendatasoftAnswer, UnusableDatasetsAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("opendatasoft_datasets.json");
  json& results = answer["results"];
  json no_metas = results[0];
  no_metas.erase("metas");
  results.insert(results.begin(), no_metas);
  // Five unusable datasets go ahead of the good one: no metas, no title, no domain address, no
  // source dataset, and a domain with a space.
  results.insert(results.begin(), dataset_with({{"title", nullptr}}));
  results.insert(results.begin(), dataset_with({{"source_domain_address", nullptr}}));
  results.insert(results.begin(), dataset_with({{"source_dataset", nullptr}}));
  results.insert(results.begin(), dataset_with({{"source_domain_address", "open data.fr"}}));
  // With a limit of 1 the good dataset is still returned, so skipped datasets do not use up the
  // limit.
  const auto read = read_opendatasoft_answer(answer, 1);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().url, "https://opendata.nice.fr/explore/dataset/temperature-de-surface-de-la-mer/");
}

TEST(OpendatasoftAnswer, ContainerRules) {
  // An error object, an array or null is a shape failure with the text "no results array".
  for (const json& broken :
       {json::parse(R"({"error_code": "ODSQLError", "message": "bad where"})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto read = read_opendatasoft_answer(broken, 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), core::FailureKind::shape("no results array"));
  }
  // A results member that is an object, null or an empty array gives an empty success.
  for (const json& results : {json::object(), json(nullptr), json::array()}) {
    SCOPED_TRACE(results.dump());
    const auto read = read_opendatasoft_answer({{"results", results}}, 10);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
  }
}

class OpendatasoftSearch : public testing::HttpFixture {};

TEST_F(OpendatasoftSearch, AsksTheExploreCatalog) {
  script_route("data.opendatasoft.com",
               json::array({{{"status", 200}, {"json", testing::source_fixture("opendatasoft_datasets.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  // Requests made before this search are counted, so since(mark) returns only the ones this search
  // sends.
  const std::size_t mark = net_.http_requests().size();
  // The double space in the query folds to one in the filter that is sent.
  const auto read = search_opendatasoft({agent_, credentials, cache, false}, "sea  temperature", 10);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/explore/v2.1/catalog/datasets");
  // The quotes go out as %22 and the space as %20 inside the where value.
  EXPECT_EQ(sent[0]["query"], "where=search(%22sea%20temperature%22)&limit=10");
}

}  // namespace
}  // namespace quorvane::sources
