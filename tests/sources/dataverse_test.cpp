/*
 * Tests for the Dataverse family of sources. A request goes to a given installation's search API,
 * dataverse_item_to_dataset maps one search item into a record, and read_dataverse_answer reads
 * data.items up to a limit. Items are built from one inline object with changes for each case, and
 * answers wrap them in the status and data envelope.
 */
#include "sources/dataverse.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

json item(const json& changes = json::object()) {
  json i = {
      {"name", "Ocean Heat Content 1955-2020"},
      {"type", "dataset"},
      {"url", "https://doi.org/10.7910/DVN/ABC123"},
      {"global_id", "doi:10.7910/DVN/ABC123"},
      {"description", "<p>Annual <b>ocean heat</b> content.</p>"},
      {"publisher", "Harvard Dataverse"},
      {"published_at", "2020-01-02T03:04:05Z"},
      {"updatedAt", "2021-02-03T04:05:06Z"},
      {"citation", "Doe, J., 2020, ..."},
  };
  testing::apply_changes(i, changes);
  return i;
}

json answer(json items) {
  return {{"status", "OK"}, {"data", {{"q", "ocean"}, {"total_count", 3}, {"start", 0}, {"items", std::move(items)}}}};
}

TEST(DataverseFamily, RequestAsksTheSearchApiForDatasets) {
  // The base URL is the first argument after nullptr, so the same code serves any installation.
  const auto request = dataverse_request(nullptr, "https://dataverse.example.edu", "ocean heat", 10);
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.url, "https://dataverse.example.edu/api/search");
  EXPECT_EQ(request.query, (core::TextPairs{{"q", "ocean heat"}, {"type", "dataset"}, {"per_page", "10"}}));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
  // Unlike the other sources, per_page is clamped: 0 becomes 1 and 5000 becomes 1000.
  EXPECT_EQ(dataverse_request(nullptr, "https://d.example", "q", 0).query.back().second, "1");
  EXPECT_EQ(dataverse_request(nullptr, "https://d.example", "q", 5000).query.back().second, "1000");
}

TEST(DataverseFamily, ItemBecomesRecord) {
  core::Dataset expected;
  expected.title = "Ocean Heat Content 1955-2020";
  expected.url = "https://doi.org/10.7910/DVN/ABC123";
  // Tags are removed from the description, and the DOI comes from global_id, lowercased.
  expected.description = "Annual ocean heat content.";
  expected.publisher = "Harvard Dataverse";
  expected.doi = "10.7910/dvn/abc123";
  expected.updated = "2021-02-03";
  EXPECT_EQ(dataverse_item_to_dataset(item()), expected);

  // Without updatedAt the date falls back to published_at. With neither there is no date, a handle
  // id gives no DOI and an empty description gives none.
  const auto published = dataverse_item_to_dataset(item({{"updatedAt", nullptr}}));
  ASSERT_TRUE(published);
  EXPECT_EQ(published->updated, "2020-01-02");
  const auto bare = dataverse_item_to_dataset(item(
      {{"updatedAt", nullptr}, {"published_at", nullptr}, {"global_id", "hdl:1902.1/12345"}, {"description", ""}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->updated, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->description, std::nullopt);
}

TEST(DataverseFamily, ItemsWithoutTitleOrUsableLinkAreSkipped) {
  // The url must be a web link, so a doi: text is refused. A title that is empty once tags are
  // removed also skips the item.
  EXPECT_EQ(dataverse_item_to_dataset(item({{"name", nullptr}})), std::nullopt);
  EXPECT_EQ(dataverse_item_to_dataset(item({{"url", nullptr}})), std::nullopt);
  EXPECT_EQ(dataverse_item_to_dataset(item({{"url", "doi:10.7910/DVN/ABC123"}})), std::nullopt);
  EXPECT_EQ(dataverse_item_to_dataset(item({{"name", "<br>"}})), std::nullopt);
}

TEST(DataverseFamily, AnswerShapes) {
  const auto missing = read_dataverse_answer({{"status", "OK"}, {"data", {{"total_count", 0}}}}, 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), core::FailureKind::shape("no data.items"));
  // An ERROR status without data gives the same shape failure as a data member without items.
  const auto error_answer = read_dataverse_answer({{"status", "ERROR"}, {"message", "bad"}}, 10);
  ASSERT_FALSE(error_answer.ok());
  EXPECT_EQ(error_answer.error(), core::FailureKind::shape("no data.items"));

  // items that are null, an object or an empty array read as an empty result.
  for (const json& empty : {answer(nullptr), answer(json::object()), answer(json::array())}) {
    const auto result = read_dataverse_answer(empty, 10);
    ASSERT_TRUE(result.ok()) << empty.dump();
    EXPECT_TRUE(result->empty());
  }
}

TEST(DataverseFamily, StopsAtPerSource) {
  json items = json::array();
  for (int i = 1; i <= 10; ++i) {
    items.push_back(
        item({{"name", "Study " + std::to_string(i)}, {"url", "https://example.edu/" + std::to_string(i)}}));
  }
  // Study 2 loses its name and Study 4 gets an unusable link. With limit 5 both are skipped
  // without counting, so Studies 1, 3, 5, 6 and 7 are returned.
  items[1].erase("name");
  items[3]["url"] = "not a link";
  const auto result = read_dataverse_answer(answer(items), 5);
  ASSERT_TRUE(result.ok());
  std::vector<std::string> titles;
  for (const auto& d : *result) titles.push_back(d.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Study 1", "Study 3", "Study 5", "Study 6", "Study 7"}));
}

}  // namespace
}  // namespace quorvane::sources
