/*
 * Tests the NOMAD dataset adapter: how one dataset item becomes a record, and how list_nomad_with
 * walks answer pages by their next_page_after_value cursor. dataset_item and page build answer
 * JSON. A ScriptedExchange replays those answers in order and records each request, so a test can
 * read back the page_after_value sent on every call. The paging test also checks nomad_request
 * directly; the first request carries no cursor.
 */
#include "sources/nomad.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Builds item n with id "ds<n>". The DOI is given as a full resolver link with upper-case letters,
// so the record test can check that it comes back bare and lower-cased.
json dataset_item(int n) {
  return {{"dataset_id", "ds" + std::to_string(n)},
          {"dataset_name", "Perovskite relaxations " + std::to_string(n)},
          {"doi", "https://doi.org/10.17172/NOMAD/2024.01.01-" + std::to_string(n)},
          {"dataset_create_time", "2024-01-02T03:04:05.678000+00:00"},
          {"dataset_type", "owned"},
          {"user_id", "u1"}};
}

// One answer page holding count items numbered from first. A null next leaves
// next_page_after_value out, and the adapter treats a page without it as the last.
json page(int first, int count, const json& next) {
  json data = json::array();
  for (int i = 0; i < count; ++i) data.push_back(dataset_item(first + i));
  json pagination = {{"page_size", 1000}, {"total", 5000}};
  if (!next.is_null()) pagination["next_page_after_value"] = next;
  return {{"pagination", pagination}, {"data", data}};
}

TEST(NomadCatalog, ItemBecomesRecord) {
  core::Dataset expected;
  expected.title = "Perovskite relaxations 1";
  expected.url = "https://nomad-lab.eu/prod/v1/gui/dataset/id/ds1";
  // The resolver prefix is stripped and the DOI is lower-cased, so "NOMAD" in the item becomes
  // "nomad".
  expected.doi = "10.17172/nomad/2024.01.01-1";
  // Only the date part of dataset_create_time is kept; the time and the offset are dropped.
  expected.updated = "2024-01-02";
  EXPECT_EQ(nomad_item_to_dataset(dataset_item(1)), expected);
  json no_id = dataset_item(1);
  no_id.erase("dataset_id");
  // dataset_id and dataset_name are both required; without either one the item yields no record
  // rather than a partial one.
  EXPECT_EQ(nomad_item_to_dataset(no_id), std::nullopt);
  json no_name = dataset_item(1);
  no_name.erase("dataset_name");
  EXPECT_EQ(nomad_item_to_dataset(no_name), std::nullopt);
}

TEST(NomadCatalog, PagesFollowTheCursor) {
  struct Case {
    const char* name;
    std::vector<json> pages;
    std::vector<std::string> cursors;
    std::size_t records;
  };
  // "<absent>" stands for a request sent without page_after_value, which is the first request in
  // every case. With a repeated cursor, the second page's records are kept but the cursor is not
  // followed again, so there are 4 records from 2 requests. A numeric cursor is sent back as its
  // text, "17". A page whose data is not a list adds no records, but its cursor is still followed.
  const Case cases[] = {
      {"until no cursor", {page(1, 3, "c1"), page(4, 3, "c2"), page(7, 1, nullptr)}, {"<absent>", "c1", "c2"}, 7},
      {"repeated cursor ends after its records", {page(1, 2, "c1"), page(3, 2, "c1")}, {"<absent>", "c1"}, 4},
      {"numeric cursor", {page(1, 1, 17), page(2, 1, nullptr)}, {"<absent>", "17"}, 2},
      {"data not a list",
       {json{{"data", json::object()}, {"pagination", {{"next_page_after_value", "c1"}}}}, page(1, 1, nullptr)},
       {"<absent>", "c1"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedExchange net;
    for (const auto& p : c.pages) net.then(p);
    const auto result = list_nomad_with(net.exchange(), nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(net.sent_values("page_after_value"), c.cursors);
    EXPECT_EQ(result->size(), c.records);
  }
  const auto first = nomad_request(nullptr, std::nullopt);
  EXPECT_EQ(first.url, "https://nomad-lab.eu/prod/v1/api/v1/datasets/");
  EXPECT_EQ(first.timeout, std::chrono::seconds(90));
  EXPECT_EQ(first.query, (core::TextPairs{{"page_size", "1000"}}));
  EXPECT_EQ(nomad_request(nullptr, "c9").query, (core::TextPairs{{"page_size", "1000"}, {"page_after_value", "c9"}}));
}

// Twenty pages all carry a further cursor, yet exactly 20 requests go out and the result is still
// ok. Hitting the page cap ends the listing without an error.
TEST(NomadCatalog, TwentyPagesAtMostAndAFailedPageFailsTheWhole) {
  testing::ScriptedExchange net;
  for (int i = 0; i < 20; ++i) net.then(page(i, 1, "c" + std::to_string(i)));
  const auto result = list_nomad_with(net.exchange(), nullptr);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(net.sent().size(), 20u);

  testing::ScriptedExchange failing;
  // The third request fails with status 502. The ten records from the first two pages are
  // discarded, and the listing returns that same failure.
  failing.then(page(1, 5, "c1")).then(page(6, 5, "c2")).then_fail(core::FailureKind::status(502));
  const auto failed = list_nomad_with(failing.exchange(), nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), core::FailureKind::status(502));
}

}  // namespace
}  // namespace quorvane::sources
