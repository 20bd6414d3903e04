/*
 * These tests cover the source family for NADA microdata catalogues, where one reader serves any
 * site given its base address. They check the catalogue search request, the mapping of a result
 * row to a record (link fallback, DOI and date trimming, the text "null"), the answer shape, and
 * the limit. Rows come from the literal in `row`, patched per case. Unusable rows are skipped
 * before the limit is counted, as `StopsAtPerSource` shows.
 */
#include "sources/nada.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// The base ends at index.php: the search path is added under /api, and record links fall back to
// /catalog/<id> under it.
constexpr std::string_view base = "https://microdata.example.org/index.php";

// Holds one row as the catalogue search returns it, and lays `changes` over it, with null standing
// for a missing field.
json row(const json& changes = json::object()) {
  json r = {
      {"id", 1234},
      {"idno", "ETH_2018_ESS_v03"},
      {"title", "Socioeconomic Survey 2018-2019"},
      {"nation", "Ethiopia"},
      {"authoring_entity", "Central Statistics Agency"},
      {"year_start", 2018},
      {"changed", "2023-01-05 10:11:12"},
      {"total_downloads", "321"},
      {"url", "https://microdata.example.org/index.php/catalog/1234"},
      {"abstract", "A panel survey of households."},
      {"doi", "https://doi.org/10.48529/k739-c548"},
  };
  testing::apply_changes(r, changes);
  return r;
}

// The query goes in `sk` and the page size in `ps`.
TEST(NadaFamily, RequestAsksTheCatalogSearch) {
  const auto request = nada_request(nullptr, base, "household survey", 10);
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.url, "https://microdata.example.org/index.php/api/catalog/search");
  EXPECT_EQ(request.query, (core::TextPairs{{"sk", "household survey"}, {"ps", "10"}}));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
}

TEST(NadaFamily, RowBecomesRecord) {
  core::Dataset expected;
  expected.title = "Socioeconomic Survey 2018-2019";
  expected.url = "https://microdata.example.org/index.php/catalog/1234";
  expected.description = "A panel survey of households.";
  expected.publisher = "Central Statistics Agency";
  expected.doi = "10.48529/k739-c548";
  expected.updated = "2023-01-05";
  expected.popularity = 321;
  EXPECT_EQ(nada_row_to_dataset(row(), base), expected);
}

// When `url` is null or empty, the link becomes base + "/catalog/" + id, and the id may be text or
// a number.
TEST(NadaFamily, LinkDefaultsToTheCatalogPage) {
  const auto d = nada_row_to_dataset(row({{"url", nullptr}, {"id", "ETH-77"}}), base);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->url, "https://microdata.example.org/index.php/catalog/ETH-77");
  const auto numeric = nada_row_to_dataset(row({{"url", ""}}), base);
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->url, "https://microdata.example.org/index.php/catalog/1234");
}

// Only the whole text "null", matched exactly, counts as no abstract. "Null values" is kept as
// written.
TEST(NadaFamily, AbstractOfTheWordNullIsNone) {
  EXPECT_EQ(nada_row_to_dataset(row({{"abstract", "null"}}), base)->description, std::nullopt);
  EXPECT_EQ(nada_row_to_dataset(row({{"abstract", nullptr}}), base)->description, std::nullopt);
  EXPECT_EQ(nada_row_to_dataset(row({{"abstract", "Null values"}}), base)->description, "Null values");
}

// A relative `url` drops the row rather than falling back to the id-built link.
TEST(NadaFamily, RowsWithoutIdOrTitleOrUsableLinkAreSkipped) {
  EXPECT_EQ(nada_row_to_dataset(row({{"id", nullptr}}), base), std::nullopt);
  EXPECT_EQ(nada_row_to_dataset(row({{"title", nullptr}}), base), std::nullopt);
  EXPECT_EQ(nada_row_to_dataset(row({{"url", "catalog/1234"}}), base), std::nullopt);
}

// A missing `result.rows`, or an answer that is not an object, is a shape failure. Rows that are
// null or an empty array read as empty.
TEST(NadaFamily, AnswerShapes) {
  for (const json& bad : {json{{"result", {{"found", 0}}}}, json{{"status", "failed"}}, json::array()}) {
    const auto result = read_nada_answer(bad, base, 10);
    ASSERT_FALSE(result.ok()) << bad.dump();
    EXPECT_EQ(result.error(), core::FailureKind::shape("no result.rows"));
  }
  for (const json& empty : {json{{"result", {{"rows", nullptr}}}}, json{{"result", {{"rows", json::array()}}}}}) {
    const auto result = read_nada_answer(empty, base, 10);
    ASSERT_TRUE(result.ok()) << empty.dump();
    EXPECT_TRUE(result->empty());
  }
}

// Six rows are built with link fallback, and the first loses its id, so it is skipped. A limit of
// 3 then keeps Surveys 2, 3 and 4, and the third link is built from id 4.
TEST(NadaFamily, StopsAtPerSource) {
  json rows = json::array();
  for (int i = 1; i <= 6; ++i)
    rows.push_back(row({{"id", i}, {"url", nullptr}, {"title", "Survey " + std::to_string(i)}}));
  rows[0].erase("id");
  const auto result = read_nada_answer({{"result", {{"found", 6}, {"rows", rows}}}}, base, 3);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].title, "Survey 2");
  EXPECT_EQ((*result)[2].url, "https://microdata.example.org/index.php/catalog/4");
}

}  // namespace
}  // namespace quorvane::sources
