/*
 * These tests cover the Materials Project catalogue source in three parts: the fixed request for
 * the MPContribs project list, the turning of one project into a dataset record, and the reading
 * of the whole list answer. Each mapping case starts from the single project in `mp_project` and
 * patches it through `item`, so a case names only the fields it alters. A null value in the patch
 * stands for a missing field. Unlike the search sources, the list answer is forgiving: any missing
 * or misshapen list reads as an empty catalogue, never as a failure.
 */
#include "sources/materials_project.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One project of the MPContribs projects list, as the request's fields ask for it.
const char* const mp_project = R"({
  "name": "carrier_transport",
  "title": "Carrier Transport",
  "long_title": "Electronic transport properties of 48000 compounds",
  "description": "Effective masses and conductivities from BoltzTraP.",
  "license": "CCA4"
})";

// Parses `mp_project` afresh on every call, so patches from one case never leak into another.
json item(const json& changes = json::object()) {
  json i = json::parse(mp_project);
  testing::apply_changes(i, changes);
  return i;
}

// The request takes no query or limit, since the catalogue is fetched whole in one list capped at
// 500 projects. Its 90-second timeout is longer than the 15 seconds the search sources use.
TEST(MaterialsProjectCatalog, RequestAsksForTheFieldsAtOnce) {
  const auto request = materials_project_request(nullptr);
  EXPECT_EQ(request.url, "https://contribs-api.materialsproject.org/projects/");
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_EQ(request.query,
            (core::TextPairs{{"_fields", "name,title,long_title,description,license"}, {"_limit", "500"}}));
}

// The title is `long_title` when present, else `title`, else `name`. When the chosen title differs
// from `title`, `title` is put before the description with ". " between them, or stands alone when
// there is no description. When the two titles match, no prefix is added.
TEST(MaterialsProjectCatalog, TitlesAndDescription) {
  struct Case {
    const char* name;
    json changes;
    std::string title;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      {"long title differs",
       {},
       "Electronic transport properties of 48000 compounds",
       "Carrier Transport. Effective masses and conductivities from BoltzTraP."},
      {"same titles",
       {{"long_title", "Carrier Transport"}},
       "Carrier Transport",
       "Effective masses and conductivities from BoltzTraP."},
      {"no long title",
       {{"long_title", nullptr}},
       "Carrier Transport",
       "Effective masses and conductivities from BoltzTraP."},
      {"long title differs, no description",
       {{"description", nullptr}},
       "Electronic transport properties of 48000 compounds",
       "Carrier Transport"},
      {"name only",
       {{"title", nullptr}, {"long_title", nullptr}, {"description", nullptr}},
       "carrier_transport",
       std::nullopt},
      {"name and description",
       {{"title", nullptr}, {"long_title", nullptr}},
       "carrier_transport",
       "Effective masses and conductivities from BoltzTraP."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = materials_project_item_to_dataset(item(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, c.title);
    EXPECT_EQ(record->description, c.description);
    // The link is built from `name` alone, so no case changes it.
    EXPECT_EQ(record->url, "https://contribs.materialsproject.org/projects/carrier_transport");
    EXPECT_EQ(record->publisher, "Materials Project");
  }
  // Without `name` there is no link, so the project gives no record.
  EXPECT_EQ(materials_project_item_to_dataset(item({{"name", nullptr}})), std::nullopt);

  // "band gap " is 9 characters, so 100 of them make 900. With the prefix added, the description
  // must come back at no more than 320 characters while still starting with the title.
  const auto clipped = materials_project_item_to_dataset(item({{"description", [] {
                                                                  std::string words;
                                                                  for (int i = 0; i < 100; ++i) words += "band gap ";
                                                                  return words;
                                                                }()}}));
  ASSERT_TRUE(clipped && clipped->description);
  EXPECT_TRUE(clipped->description->starts_with("Carrier Transport. band gap"));
  EXPECT_LE(core::char_count(*clipped->description), 320u);
}

// Only the exact text "CCA4" maps to a licence. Lower case, a value already in the target form,
// and a missing value all give none.
TEST(MaterialsProjectCatalog, OnlyCca4IsALicence) {
  const std::pair<json, std::optional<std::string>> cases[] = {
      {"CCA4", "CC-BY-4.0"}, {"cca4", std::nullopt}, {"CC-BY-4.0", std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& [license, expected] : cases) {
    const auto record = materials_project_item_to_dataset(item({{"license", license}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->license, expected) << license.dump();
  }
}

// An empty object, a non-array `data`, a top-level array, and null all read as an empty catalogue
// with `ok()` true.
TEST(MaterialsProjectCatalog, MissingListIsAnEmptyCatalogue) {
  for (const json& answer : {json::object(), json{{"data", json::object()}}, json::array(), json(nullptr)}) {
    const auto result = read_materials_project_catalog(answer);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  // Of three projects, the one without `name` is dropped. The two left differ only in `name` and
  // are both kept.
  const auto two =
      read_materials_project_catalog({{"data", {item(), item({{"name", "b"}}), item({{"name", nullptr}})}}});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
}

}  // namespace
}  // namespace quorvane::sources
