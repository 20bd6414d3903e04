/*
 * Tests the OSF source, which searches the SHARE index-card API for projects and registrations.
 * The tests cover the GET request and its clamped page size, how one card becomes a core::Dataset,
 * the DOI and size rules, which cards are skipped, and what counts as a broken answer. card()
 * starts from the first card of a shared fixture file and applies a JSON patch, so each case
 * changes only the members it tests. A fixture test then checks the encoded query that is actually
 * sent.
 */
#include "sources/osf.h"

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

// Always copies the first fixture card; the second card, used bare below, lacks most optional
// fields.
json card(const json& changes = json::object()) {
  json c = testing::source_fixture("osf_cards.json")["data"][0];
  testing::apply_changes(c, changes);
  return c;
}

// Wraps each value as an object with an "@value" member, the shape the card's identifier list
// uses.
json identifiers(std::initializer_list<json> values) {
  json list = json::array();
  for (const json& value : values) list.push_back({{"@value", value}});
  return list;
}

TEST(OsfRequest, ProjectsAndRegistrationsWithAClampedPageSize) {
  struct Case {
    std::uint64_t limit;
    const char* size;
  };
  // The page size is the limit clamped to 1..100: 0 becomes 1, and 101 becomes 100.
  const Case cases[] = {{10, "10"}, {0, "1"}, {100, "100"}, {101, "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = osf_request(nullptr, "coral reef", c.limit);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://share.osf.io/trove/index-card-search");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query,
              (core::TextPairs{{"cardSearchText", "coral reef"},
                               {"cardSearchFilter[resourceType]",
                                "https://osf.io/vocab/2022/Project,https://osf.io/vocab/2022/Registration"},
                               {"page[size]", c.size},
                               {"acceptMediatype", "application/json"}}));
    EXPECT_TRUE(request.headers.empty());
    EXPECT_FALSE(request.body.has_value());
  }
}

TEST(OsfAnswer, CardBecomesRecord) {
  core::Dataset expected;
  expected.title = "Coral reef survey transects 2010\u20132020";
  expected.url = "https://osf.io/x7k2p";
  expected.description = "Transect photos and counts from 40 reefs.";
  expected.publisher = "OSF";
  expected.doi = "10.6084/m9.figshare.21456789.v2";
  expected.license = "CC-By Attribution 4.0 International";
  expected.updated = "2023-01-05";
  expected.size_bytes = 5242880;
  EXPECT_EQ(osf_item_to_dataset(card()), expected);

  // The second fixture card lacks the optional fields, and each of them becomes nullopt, while the
  // title and the date are still filled.
  const auto bare = osf_item_to_dataset(testing::source_fixture("osf_cards.json")["data"][1]);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "Preregistration: reef fish behaviour");
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->license, std::nullopt);
  EXPECT_EQ(bare->updated, "2021-04-01");
  EXPECT_EQ(bare->size_bytes, std::nullopt);
}

TEST(OsfAnswer, DoiOnlyFromAResolverLink) {
  struct Case {
    const char* name;
    json identifier;
    std::optional<std::string> doi;
  };
  // Only a doi.org or dx.doi.org link gives a DOI, lowercased and without the resolver prefix. The
  // first such link wins. A bare DOI or an ARK is passed over. A list that is absent, is not an
  // array, or has entries without @value gives no DOI.
  const Case cases[] = {
      {"an ARK, then a DOI link", identifiers({"ark:/13030/tf5p30086k", "https://doi.org/10.17605/OSF.IO/X7K2P"}),
       "10.17605/osf.io/x7k2p"},
      {"a bare DOI is not taken", identifiers({"10.17605/OSF.IO/X7K2P"}), std::nullopt},
      {"the first of two links", identifiers({"http://dx.doi.org/10.1000/a", "https://doi.org/10.2000/b"}),
       "10.1000/a"},
      {"no identifiers", nullptr, std::nullopt},
      {"identifiers not a list", {{"@value", "https://doi.org/10.1000/a"}}, std::nullopt},
      {"identifier without a value", json::array({{{"@id", "https://doi.org/10.1000/a"}}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = osf_item_to_dataset(card({{"identifier", c.identifier}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
  }
}

TEST(OsfAnswer, SizeFromTextOrNumber) {
  struct Case {
    json count;
    std::optional<std::uint64_t> size;
  };
  // storageByteCount is read from the first entry's @value, either as digit text or as a number.
  // Zero is kept as a real size, while non-numeric text or an empty list gives none.
  const Case cases[] = {
      {json::array({{{"@value", "2048"}}}), 2048},
      {json::array({{{"@value", 0}}}), 0},
      {json::array({{{"@value", "a lot"}}}), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.dump());
    const auto record = osf_item_to_dataset(card({{"storageByteCount", c.count}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size_bytes, c.size);
  }
}

// Four altered cards are put before the fixture cards: a null title, an array title, a null @id,
// and an @id without a scheme. With a limit of one, the single record must still carry the full
// https link, so the altered cards neither end the search nor use up the limit.
TEST(OsfAnswer, UnusableCardsAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("osf_cards.json");
  json& data = answer["data"];
  data.insert(data.begin(), card({{"title", nullptr}}));
  data.insert(data.begin(), card({{"title", json::array()}}));
  data.insert(data.begin(), card({{"@id", nullptr}}));
  data.insert(data.begin(), card({{"@id", "osf.io/x7k2p"}}));
  const auto result = read_osf_answer(answer, 1);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->front().url, "https://osf.io/x7k2p");
}

TEST(OsfAnswer, ContainerRules) {
  // None of these answers is an object with a data array; they include an error answer and
  // top-level arrays, and each fails with the same shape failure.
  for (const json& broken : {json::parse(R"({"data": null})"), json::parse(R"({"data": {}})"),
                             json::parse(R"({"errors": [{"detail": "bad filter"}]})"), json::array(),
                             json::parse(R"([{"data": []}])"), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_osf_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no data array"));
  }
  // An empty data array is a valid answer and gives an empty list.
  const auto empty = read_osf_answer(json::parse(R"({"data": []})"), 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

class OsfSearch : public testing::HttpFixture {};

TEST_F(OsfSearch, AsksTheIndexAndReadsTheCards) {
  // Two cards come back for a limit of five, so getting fewer results than asked for is not a
  // failure.
  script_route("share.osf.io", json::array({{{"status", 200}, {"json", testing::source_fixture("osf_cards.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_osf({agent_, credentials, cache, false}, "coral", 5);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/trove/index-card-search");
  // The wire query keeps the order of the pairs and percent-encodes the brackets, colons, slashes
  // and commas.
  EXPECT_EQ(sent[0]["query"],
            "cardSearchText=coral&cardSearchFilter%5BresourceType%5D=https%3A%2F%2Fosf.io%2Fvocab%2F2022%2FProject%2C"
            "https%3A%2F%2Fosf.io%2Fvocab%2F2022%2FRegistration&page%5Bsize%5D=5&acceptMediatype=application%2Fjson");
}

}  // namespace
}  // namespace quorvane::sources
