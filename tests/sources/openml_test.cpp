/*
 * Tests the OpenML adapter, which downloads the whole active catalogue in one request and reads it
 * into records. Only one entry per name is kept, the one with the highest version. Searching is
 * then done locally by engine::search_catalog over the downloaded records. entry and list_of build
 * the data.dataset list, and urls collects record links in order so the tests can compare order
 * and deduplication.
 */
#include "sources/openml.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "engine/local_search.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// A null version leaves the member out, which is how the tests make an entry without a version.
json entry(std::uint64_t did, const char* name, const json& version, json quality = json::array()) {
  json e = {{"did", did}, {"name", name}, {"status", "active"}, {"quality", std::move(quality)}};
  if (!version.is_null()) e["version"] = version;
  return e;
}

json list_of(json entries) { return {{"data", {{"dataset", std::move(entries)}}}}; }

std::vector<std::string> urls(const std::vector<core::Dataset>& records) {
  std::vector<std::string> out;
  for (const auto& d : records) out.push_back(d.url);
  return out;
}

TEST(OpenmlRequest, AsksTheWholeActiveList) {
  const auto request = openml_request(nullptr);
  // The list size and the active status are part of the path, so the request has no query
  // parameters.
  EXPECT_EQ(request.url, "https://www.openml.org/api/v1/json/data/list/limit/20000/status/active");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(OpenmlCatalog, TheListAsItComes) {
  const auto result = read_openml_catalog(testing::source_fixture("openml_list.json"));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 3u);
  core::Dataset iris;
  iris.title = "iris";
  iris.url = "https://www.openml.org/d/969";
  // The description is "<rows> rows, <features> features", taken from the NumberOfInstances and
  // NumberOfFeatures qualities.
  iris.description = "100 rows, 5 features";
  EXPECT_EQ((*result)[0], iris);
  EXPECT_EQ((*result)[1].description, "48842 rows, 15 features");
  EXPECT_EQ((*result)[2].title, "house_prices");
  // The third entry has no description because it lacks at least one of the two counts.
  EXPECT_EQ((*result)[2].description, std::nullopt);
}

TEST(OpenmlCatalog, EachNameOnceWithItsHighestVersion) {
  struct Case {
    const char* name;
    json entries;
    std::vector<std::string> urls;
  };
  // A higher version later in the list replaces the earlier entry in that entry's position, so
  // iris stays ahead of adult. Equal or lower later versions are ignored. A missing version counts
  // as 0, and the text "2" is compared as the number 2. Entries lacking did or name are dropped.
  const Case cases[] = {
      {"later higher version replaces in place",
       json::array({entry(1, "iris", 1), entry(2, "adult", 2), entry(3, "iris", 3)}),
       {"https://www.openml.org/d/3", "https://www.openml.org/d/2"}},
      {"equal versions keep the first",
       json::array({entry(1, "iris", 2), entry(2, "iris", 2)}),
       {"https://www.openml.org/d/1"}},
      {"lower later version is passed over",
       json::array({entry(1, "iris", 5), entry(2, "iris", 4)}),
       {"https://www.openml.org/d/1"}},
      {"a missing version counts as 0",
       json::array({entry(1, "iris", nullptr), entry(2, "iris", 1)}),
       {"https://www.openml.org/d/2"}},
      {"a version as text", json::array({entry(1, "iris", "2"), entry(2, "iris", 1)}), {"https://www.openml.org/d/1"}},
      {"entries without did or name",
       json::array({json{{"name", "x"}}, json{{"did", 4}}, entry(5, "ok", 1)}),
       {"https://www.openml.org/d/5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_openml_catalog(list_of(c.entries));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(urls(*result), c.urls);
  }
}

TEST(OpenmlCatalog, DescriptionNeedsBothCounts) {
  const auto quality = [](const char* name, const json& value) { return json{{"name", name}, {"value", value}}; };
  struct Case {
    const char* name;
    json quality;
    std::optional<std::string> description;
  };
  // Counts may be numbers or numeric text, so "5.0" reads as 5. For each name the first quality
  // with a usable number wins, which skips "n/a" and ignores the later 9. Names must match
  // exactly, and a quality that is not a list gives no description.
  const Case cases[] = {
      {"both", json::array({quality("NumberOfInstances", 150), quality("NumberOfFeatures", "5.0")}),
       "150 rows, 5 features"},
      {"rows only", json::array({quality("NumberOfInstances", 150)}), std::nullopt},
      {"first with a number counts",
       json::array({quality("NumberOfInstances", "n/a"), quality("NumberOfInstances", 7),
                    quality("NumberOfInstances", 9), quality("NumberOfFeatures", 2)}),
       "7 rows, 2 features"},
      {"names are exact", json::array({quality("numberofinstances", 1), quality("NumberOfFeatures", 2)}), std::nullopt},
      {"not a list", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_openml_catalog(list_of(json::array({entry(1, "iris", 1, c.quality)})));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().description, c.description);
  }
}

TEST(OpenmlCatalog, ContainerRules) {
  // Every one of these is a shape failure: no data member, an empty dataset list, a dataset object
  // and an error answer. Here an empty catalogue counts as a failure, not as an empty success.
  for (const json& broken :
       {json::object(), json{{"data", {{"dataset", json::array()}}}}, json{{"data", {{"dataset", json::object()}}}},
        json{{"error", {{"code", "372"}, {"message", "No results"}}}}}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_openml_catalog(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no data.dataset list"));
  }
}

class OpenmlDownload : public testing::HttpFixture {};

TEST_F(OpenmlDownload, CatalogueIsDownloadedAndSearchedLocally) {
  script_route("www.openml.org",
               json::array({{{"status", 200}, {"json", testing::source_fixture("openml_list.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Requests made before the download are counted, so since(mark) holds only the one catalogue
  // request.
  const std::size_t mark = net_.http_requests().size();
  const auto catalog = list_openml(context);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/v1/json/data/list/limit/20000/status/active");
  EXPECT_EQ(header(sent[0], "Accept"), "application/json");

  // A local search for "house prices" over the downloaded records finds only the house_prices
  // entry, with no further request.
  const auto hits = engine::search_catalog(*catalog, "house prices", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().url, "https://www.openml.org/d/42165");
}

}  // namespace
}  // namespace quorvane::sources
