/*
 * These tests cover the Mendeley Data search source in stages: the request it builds, the cutting
 * of long queries, the turning of fixture records into datasets, the rules for the answer
 * container, and one real exchange through the HTTP fixture. Record cases start from the first
 * record of the `mendeley_records.json` fixture and patch it through `record`. The reader skips
 * unusable records without counting them against the limit. A top-level answer without a `records`
 * member is a shape failure, but a `records` member of the wrong type is simply empty.
 */
#include "sources/mendeley.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "core/text.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Copies the first fixture record and lays `changes` over it, with null standing for a missing
// field.
json record(const json& changes = json::object()) {
  json r = testing::source_fixture("mendeley_records.json")["records"][0];
  testing::apply_changes(r, changes);
  return r;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `page_size` is the limit exactly as given. Both 0 and 250 pass through unclamped, and no headers
// are added.
TEST(MendeleyRequest, QueryAndUnclampedPageSize) {
  for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{250}}) {
    SCOPED_TRACE(limit);
    const auto request = mendeley_request(nullptr, "coral bleaching", limit);
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.url, "https://data.mendeley.com/api/research-data/search");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"query", "coral bleaching"}, {"page_size", std::to_string(limit)}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

// Queries are cut to 255 characters, counted as characters rather than bytes: 300 "é" become 255
// "é" even though each takes two UTF-8 bytes. When the cut would split a word, the query goes back
// to the end of the previous word. For example, `words_250` + "wxyzuvst" cuts inside "wxyzuvst",
// leaving 49 "abcd " plus "abcd". A space or no-break space just after the cut keeps the word
// whole, trailing white space is dropped, and a single word longer than the limit is cut hard at
// 255.
TEST(MendeleyRequest, LongQueriesAreCutBeforeTheWordTheLimitWouldSplit) {
  const std::string words_250 = repeat("abcd ", 50);  // 250 characters, ending in a space
  struct Case {
    const char* name;
    std::string query;
    std::string sent;
  };
  const Case cases[] = {
      {"exactly the limit", repeat("a", 255), repeat("a", 255)},
      {"300 letters, no space", repeat("a", 300), repeat("a", 255)},
      {"300 accented letters", repeat("\u00e9", 300), repeat("\u00e9", 255)},
      {"a word across the limit", words_250 + "wxyzuvst", repeat("abcd ", 49) + "abcd"},
      {"white space right after the limit", words_250 + "wxyzu vst", words_250 + "wxyzu"},
      {"the limit ends on white space", words_250 + "wxyz vst", words_250 + "wxyz"},
      {"no-break space counts as white space", repeat("a", 200) + "\u00a0" + repeat("b", 60), repeat("a", 200)},
      {"short", "coral reef", "coral reef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = mendeley_query(c.query);
    EXPECT_EQ(sent, c.sent);
    EXPECT_LE(core::char_count(sent), 255u);
  }
}

// The second fixture record shows that DOI and licence may be absent and that the publisher is not
// always "Mendeley Data".
TEST(MendeleyAnswer, RecordBecomesDataset) {
  core::Dataset expected;
  expected.title = "Coral bleaching events in the Red Sea";
  expected.url = "https://data.mendeley.com/datasets/k3m8v2xz5p/1";
  expected.description = "Bleaching extent per reef in 2015 and 2019.";
  expected.publisher = "Mendeley Data";
  expected.doi = "10.17632/k3m8v2xz5p.1";
  expected.updated = "2020-07-21";
  const auto first = mendeley_item_to_dataset(record());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, expected);

  const auto second = mendeley_item_to_dataset(testing::source_fixture("mendeley_records.json")["records"][1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->doi, std::nullopt);
  EXPECT_EQ(second->publisher, "Dryad");
  EXPECT_EQ(second->updated, "2019-01-31");
  EXPECT_EQ(second->license, std::nullopt);
}

// Three unusable records go in front: one without a title, one without a link, and one whose link
// holds a space. With a limit of 1 the answer still yields the first good record, so skipped
// records do not use up the limit.
TEST(MendeleyAnswer, UnusableRecordsAreSkippedAndDoNotCount) {
  json answer = testing::source_fixture("mendeley_records.json");
  json& records = answer["records"];
  records.insert(records.begin(), record({{"title", nullptr}}));
  records.insert(records.begin(), record({{"url", nullptr}}));
  records.insert(records.begin(), record({{"url", "https://data.mendeley.com/datasets/has space"}}));
  const auto result = read_mendeley_answer(answer, 1);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->front().url, "https://data.mendeley.com/datasets/k3m8v2xz5p/1");
}

// An array, an object without `records`, null, and a string all fail with the same shape error.
// Once `records` is present, any value that is not an array of records reads as empty.
TEST(MendeleyAnswer, ContainerRules) {
  for (const json& broken : {json::array(), json::parse(R"({"count": 0})"), json(nullptr), json("records")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_mendeley_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no records array"));
  }
  for (const json& records : {json::object(), json(nullptr), json("x"), json::array()}) {
    SCOPED_TRACE(records.dump());
    const auto result = read_mendeley_answer({{"records", records}}, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

// Uses the fixture's agent and scripted network, so the real search sends a real HTTP request.
class MendeleySearch : public testing::HttpFixture {};

TEST_F(MendeleySearch, AsksTheSiteSearch) {
  script_route("data.mendeley.com",
               json::array({{{"status", 200}, {"json", testing::source_fixture("mendeley_records.json")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  // Counting requests made so far lets `since(mark)` return only those sent by this search.
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_mendeley({agent_, credentials, cache, false}, "coral bleaching", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/research-data/search");
  // The space in the query is sent percent-encoded as %20, and the limit goes out unchanged as
  // `page_size`.
  EXPECT_EQ(sent[0]["query"], "query=coral%20bleaching&page_size=10");
}

}  // namespace
}  // namespace quorvane::sources
