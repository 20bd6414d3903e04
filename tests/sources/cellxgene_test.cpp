/*
 * Checks how the CELLxGENE source maps curation-API collections to dataset records, reads the
 * catalogue answer, and sends its single request. item() gives each case a freshly parsed copy of
 * the trimmed collection with that case's changes applied, so no case sees another's edits. The
 * mapping and catalogue tests call the functions on JSON directly, while the download test answers
 * the API host through HttpFixture and looks only at requests sent after a mark.
 */
#include "sources/cellxgene.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One collection of the curation API, trimmed to the members that matter plus a few.
const char* const collection = R"({
  "collection_id": "c1a2b3",
  "collection_url": "https://cellxgene.cziscience.com/collections/c1a2b3",
  "name": "Human lung cell atlas",
  "description": "Single-cell RNA-seq of 58 lungs.",
  "doi": "10.1038/s41586-020-2922-4",
  "published_at": "2021-03-01T12:00:00.000000+00:00",
  "revised_at": "2023-07-20T08:30:00.000000+00:00",
  "visibility": "PUBLIC"
})";

json item(const json& changes = json::object()) {
  json i = json::parse(collection);
  testing::apply_changes(i, changes);
  return i;
}

TEST(CellxgeneCatalog, CollectionBecomesRecord) {
  core::Dataset expected;
  expected.title = "Human lung cell atlas";
  expected.url = "https://cellxgene.cziscience.com/collections/c1a2b3";
  expected.description = "Single-cell RNA-seq of 58 lungs.";
  expected.publisher = "CZ CELLxGENE Discover";
  expected.license = "CC-BY-4.0";
  expected.updated = "2023-07-20";
  // The collection has no publisher or licence, so the mapper supplies both itself; updated keeps
  // only the date part of revised_at, so 2023-07-20T08:30:00 gives 2023-07-20.
  EXPECT_EQ(cellxgene_item_to_dataset(item()), expected);

  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> updated;
    bool kept;
  };
  // Without revised_at the date falls back to published_at, and with neither date the record
  // survives undated; a missing name or link drops the record.
  const Case cases[] = {
      {"published when never revised", {{"revised_at", nullptr}}, "2021-03-01", true},
      {"neither date", {{"revised_at", nullptr}, {"published_at", nullptr}}, std::nullopt, true},
      {"no name", {{"name", nullptr}}, std::nullopt, false},
      {"no link", {{"collection_url", nullptr}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = cellxgene_item_to_dataset(item(c.changes));
    ASSERT_EQ(record.has_value(), c.kept);
    if (record) {
      EXPECT_EQ(record->updated, c.updated);
    }
  }
}

TEST(CellxgeneCatalog, AnswerMustBeAList) {
  // An error object, null or a string all give the same shape failure rather than an empty list.
  for (const json& broken : {json::parse(R"({"detail": "Internal error"})"), json(nullptr), json("x")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_cellxgene_catalog(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("expected a list of collections"));
  }
  const auto empty = read_cellxgene_catalog(json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // 150 distinct collections plus one nameless one: all 150 come back, so nothing caps the answer
  // at that size, and the unusable item is skipped without failing the whole answer.
  json many = json::array();
  for (int i = 0; i < 150; ++i) {
    many.push_back(item({{"collection_url", "https://cellxgene.cziscience.com/collections/" + std::to_string(i)}}));
  }
  many.push_back(item({{"name", nullptr}}));
  const auto all = read_cellxgene_catalog(many);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 150u);
}

class CellxgeneDownload : public testing::HttpFixture {};

TEST_F(CellxgeneDownload, OneRequestWithTheCatalogueDeadline) {
  EXPECT_EQ(cellxgene_request(nullptr).timeout, std::chrono::seconds(90));
  EXPECT_TRUE(cellxgene_request(nullptr).query.empty());
  script_route("api.cellxgene.cziscience.com", json::array({{{"status", 200}, {"json", json::array({item()})}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Counting from here keeps requests made before list_cellxgene out of since(mark).
  const std::size_t mark = net_.http_requests().size();
  const auto result = list_cellxgene(context);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["path"], "/curation/v1/collections");
}

}  // namespace
}  // namespace quorvane::sources
