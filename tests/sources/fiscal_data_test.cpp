/*
 * Checks the Fiscal Data metadata reader: the single GET that fetches the whole list, how one
 * dataset object becomes a record and which members it falls back on, and when the list as a whole
 * fails. Each case starts from the trimmed dataset text and patches in changes, so a test states
 * only what differs.
 */
#include "sources/fiscal_data.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One dataset of the metadata list, trimmed to the members that matter plus a few others.
const char* const dataset_text = R"({
  "dataset_id": "015-BFS-2014Q3-xx",
  "title": "Debt to the Penny",
  "dataset_path": "debt-to-the-penny",
  "publisher": "Bureau of the Fiscal Service",
  "short_description": "Total public debt outstanding, reported each day.",
  "long_description": "The Debt to the Penny dataset provides information about the total outstanding public debt.",
  "update_frequency": "Daily",
  "apis": [
    {"api_id": "1", "endpoint_txt": "v2/accounting/od/debt_to_penny", "last_updated": "2024-01-31"},
    {"api_id": "2", "endpoint_txt": "v2/accounting/od/debt_to_penny_extra", "last_updated": "2024-03-01"},
    {"api_id": "3", "endpoint_txt": "v2/accounting/od/debt_to_penny_old"}
  ]
})";

// Parses the sample afresh on each call, so changes made for one case never reach the next.
json item(const json& changes = json::object()) {
  json i = json::parse(dataset_text);
  testing::apply_changes(i, changes);
  return i;
}

// No agent is needed to build the request. The whole list comes in one GET with a 90-second
// timeout and no query.
TEST(FiscalDataRequest, WholeMetadataList) {
  const auto request = fiscal_data_request(nullptr);
  EXPECT_EQ(request.url, "https://api.fiscaldata.treasury.gov/services/dtg/metadata/");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

// The link is the dataset path placed between the site's datasets prefix and a slash, and the
// publisher gets "U.S. Treasury, " in front. The date is the latest last_updated among the APIs:
// 2024-03-01 beats 2024-01-31, and the third API has none.
TEST(FiscalDataCatalog, DatasetBecomesRecord) {
  core::Dataset expected;
  expected.title = "Debt to the Penny";
  expected.url = "https://fiscaldata.treasury.gov/datasets/debt-to-the-penny/";
  expected.description = "Total public debt outstanding, reported each day.";
  expected.publisher = "U.S. Treasury, Bureau of the Fiscal Service";
  expected.updated = "2024-03-01";
  EXPECT_EQ(fiscal_data_item_to_dataset(item()), expected);
}

// The short description falls back to the long one. The date is the greatest last_updated string.
// No date comes out when no entry is dated, when apis is not a list, or when apis is missing.
TEST(FiscalDataCatalog, FieldsVary) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> description;
    std::optional<std::string> publisher;
    std::optional<std::string> updated;
  };
  const std::string long_text =
      "The Debt to the Penny dataset provides information about the total outstanding public debt.";
  // Dates in year-month-day form sort the same as text, so a plain string comparison finds the
  // latest, and the non-object entry "x" is passed over.
  const Case cases[] = {
      {"long description stands in",
       {{"short_description", nullptr}},
       long_text,
       "U.S. Treasury, Bureau of the Fiscal Service",
       "2024-03-01"},
      {"no description",
       {{"short_description", nullptr}, {"long_description", nullptr}},
       std::nullopt,
       "U.S. Treasury, Bureau of the Fiscal Service",
       "2024-03-01"},
      {"no publisher",
       {{"publisher", nullptr}},
       "Total public debt outstanding, reported each day.",
       std::nullopt,
       "2024-03-01"},
      {"latest date is compared as text, whatever the order",
       {{"apis", json::array({{{"last_updated", "2024-03-01"}}, {{"last_updated", "2023-12-31"}}, "x"})}},
       "Total public debt outstanding, reported each day.",
       "U.S. Treasury, Bureau of the Fiscal Service",
       "2024-03-01"},
      {"no dated API",
       {{"apis", json::array({{{"api_id", "1"}}})}},
       "Total public debt outstanding, reported each day.",
       "U.S. Treasury, Bureau of the Fiscal Service",
       std::nullopt},
      {"apis not a list",
       {{"apis", {{"last_updated", "2024-01-01"}}}},
       "Total public debt outstanding, reported each day.",
       "U.S. Treasury, Bureau of the Fiscal Service",
       std::nullopt},
      {"no apis",
       {{"apis", nullptr}},
       "Total public debt outstanding, reported each day.",
       "U.S. Treasury, Bureau of the Fiscal Service",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = fiscal_data_item_to_dataset(item(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->description, c.description);
    EXPECT_EQ(record->publisher, c.publisher);
    EXPECT_EQ(record->updated, c.updated);
  }
}

// A dataset lacking either its path or its title gives no record.
TEST(FiscalDataCatalog, DatasetsWithoutPathOrTitleAreSkipped) {
  EXPECT_EQ(fiscal_data_item_to_dataset(item({{"dataset_path", nullptr}})), std::nullopt);
  EXPECT_EQ(fiscal_data_item_to_dataset(item({{"title", nullptr}})), std::nullopt);
}

// Only an array is read; an object, even one holding a data list, fails, as do null and a string.
// An empty array reads as empty. A skipped item is dropped without failing the rest, which leaves
// the Other record second.
TEST(FiscalDataCatalog, ContainerRules) {
  for (const json& broken : {json::parse(R"({"data": []})"), json(nullptr), json("x")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_fiscal_data_catalog(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("expected a list of datasets"));
  }
  const auto empty = read_fiscal_data_catalog(json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  const auto all = read_fiscal_data_catalog(
      json::array({item(), item({{"title", nullptr}}), item({{"dataset_path", "other"}, {"title", "Other"}})}));
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].url, "https://fiscaldata.treasury.gov/datasets/other/");
}

}  // namespace
}  // namespace quorvane::sources
