/*
 * Tests the UCI source: the request for the whole dataset list, how read_uci_catalog turns the
 * list answer into records and which entries it drops, and the full download through the source
 * table followed by a local search. The download tests run on the HTTP fixture, where script_route
 * queues the answer for the archive host.
 */
#include "sources/uci.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "engine/local_search.h"
#include "sources/readers.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

TEST(UciRequest, AsksTheWholeList) {
  const auto request = uci_request(nullptr);
  EXPECT_EQ(request.url, "https://archive.ics.uci.edu/api/datasets/list");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(UciCatalog, EntriesWithIdAndName) {
  // The fixture holds four usable entries, and each becomes a record whose URL is the dataset page
  // plus the numeric id, kept in list order.
  const auto result = read_uci_catalog(testing::source_fixture("uci_list.json"));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<core::Dataset> expected;
  for (const auto& [title, id] : std::vector<std::pair<const char*, const char*>>{
           {"Iris", "53"}, {"Wine Quality", "186"}, {"Adult", "2"}, {"Online Retail", "352"}}) {
    expected.push_back(core::new_dataset(title, std::string("https://archive.ics.uci.edu/dataset/") + id));
  }
  EXPECT_EQ(*result, expected);
}

TEST(UciCatalog, SkipsAndContainer) {
  struct Case {
    const char* name;
    json answer;
    std::size_t records;
  };
  // Each malformed container or entry is dropped without failing the read, so the result stays ok
  // and only the record count changes; an id of 4.0 still counts as a number.
  const Case cases[] = {
      {"no data", json{{"status", 200}}, 0},
      {"data not a list", json{{"data", {{"id", 1}, {"name", "x"}}}}, 0},
      {"id not a number", json{{"data", json::array({json{{"id", "abc"}, {"name", "x"}}})}}, 0},
      {"negative id", json{{"data", json::array({json{{"id", -3}, {"name", "x"}}})}}, 0},
      {"blank name", json{{"data", json::array({json{{"id", 3}, {"name", " "}}})}}, 0},
      {"all usable", json{{"data", json::array({json{{"id", 3}, {"name", "x"}}, json{{"id", 4.0}, {"name", "y"}}})}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_uci_catalog(c.answer);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->size(), c.records);
  }
}

class UciDownload : public testing::HttpFixture {};

TEST_F(UciDownload, CatalogueIsDownloadedAndSearchedLocally) {
  script_route("archive.ics.uci.edu",
               json::array({{{"status", 200}, {"json", testing::source_fixture("uci_list.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  // Empty credentials and an empty cache path; the download succeeds with neither.
  const core::SourceContext context{agent_, credentials, cache, false};
  const SourceSpec* row = find_source("uci");
  ASSERT_NE(row, nullptr);
  // fetch_catalog returns a variant holding either the records or a FailureKind, so the test
  // checks which alternative came back.
  const auto download = fetch_catalog(row->kind, context);
  const auto* catalog = std::get_if<std::vector<core::Dataset>>(&download);
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->size(), 4u);
  // A local search for "wine" with a limit of 10 matches only the Wine Quality entry, id 186.
  const auto hits = engine::search_catalog(*catalog, "wine", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().url, "https://archive.ics.uci.edu/dataset/186");
}

TEST_F(UciDownload, AnEmptyListIsAnEmptyCatalogue) {
  // A null data member reads as zero records, which read_uci_catalog accepts, but fetch_catalog
  // reports the empty result as a shape failure.
  script_route("archive.ics.uci.edu", json::array({{{"status", 200}, {"json", {{"status", 200}, {"data", nullptr}}}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const auto download = fetch_catalog(find_source("uci")->kind, context);
  ASSERT_TRUE(std::holds_alternative<core::FailureKind>(download));
  EXPECT_EQ(std::get<core::FailureKind>(download), core::FailureKind::shape("the catalog came back empty"));
}

}  // namespace
}  // namespace quorvane::sources
