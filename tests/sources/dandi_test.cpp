/*
 * Checks the DANDI adapter: how dandi_search_text rewrites a query, the request dandi_request
 * builds, how dandi_item_to_dataset chooses between the published and draft versions, and how
 * read_dandi_answer treats the results container.
 */
#include "sources/dandi.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One dandiset of the search answer, trimmed to the members that matter plus a few.
const char* const dandiset = R"({
  "identifier": "000003",
  "created": "2020-03-15T22:56:55.655000Z",
  "modified": "2020-03-16T00:00:00.000000Z",
  "contact_person": "Senzai, Yuta",
  "embargo_status": "OPEN",
  "star_count": 17,
  "most_recent_published_version": {
    "version": "0.230629.1955", "name": "Physiological properties of dentate gyrus neurons",
    "size": 2559248010229, "status": "Valid", "created": "2023-06-29T19:55:31Z", "modified": "2023-06-29T19:55:32Z"
  },
  "draft_version": {
    "version": "draft", "name": "Draft title", "size": 1, "status": "Published", "modified": "2024-01-01T00:00:00Z"
  }
})";

json item(const json& changes = json::object()) {
  json i = json::parse(dandiset);
  testing::apply_changes(i, changes);
  return i;
}

// Words holding a colon are wrapped in quotes, while quotes already present are dropped and
// whitespace collapses to single spaces. So "visual cortex" loses its quotes, "species:mouse"
// gains them, and three bare quotes give "".
TEST(DandiRequest, SearchTextAndPairs) {
  const std::pair<const char*, const char*> texts[] = {
      {"species:mouse \"visual cortex\"", "\"species:mouse\" visual cortex"},
      {"\"\"\"", ""},
      {"  calcium\timaging  ", "calcium imaging"},
      {"a:b:c", "\"a:b:c\""},
      {"OR", "OR"},
  };
  for (const auto& [query, text] : texts) EXPECT_EQ(dandi_search_text(query), text) << query;

  struct Case {
    std::uint64_t limit;
    const char* size;
  };
  // page_size is the limit held to 1..1000. The search text, ordering by descending stars and
  // empty=false are the other fixed pairs.
  for (const Case& c : {Case{10, "10"}, Case{0, "1"}, Case{1000, "1000"}, Case{5000, "1000"}}) {
    SCOPED_TRACE(c.limit);
    const auto request = dandi_request(nullptr, "\"\"", c.limit);
    EXPECT_EQ(request.url, "https://api.dandiarchive.org/api/dandisets/");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query,
              (core::TextPairs{{"search", ""}, {"ordering", "-stars"}, {"empty", "false"}, {"page_size", c.size}}));
  }
}

// Fields come from most_recent_published_version: its name, its size, its modified day, and a DOI
// built from the identifier and the version. star_count gives popularity.
TEST(DandiAnswer, DandisetBecomesRecord) {
  core::Dataset expected;
  expected.title = "Physiological properties of dentate gyrus neurons";
  expected.url = "https://dandiarchive.org/dandiset/000003";
  expected.doi = "10.48324/dandi.000003/0.230629.1955";
  expected.updated = "2023-06-29";
  expected.size_bytes = 2559248010229;
  expected.popularity = 17;
  EXPECT_EQ(dandi_item_to_dataset(item()), expected);

  // Without a published version, the draft supplies title, size and date, and no DOI is made.
  const auto draft = dandi_item_to_dataset(item({{"most_recent_published_version", nullptr}}));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->title, "Draft title");
  EXPECT_EQ(draft->size_bytes, 1u);
  EXPECT_EQ(draft->doi, std::nullopt);
  EXPECT_EQ(draft->updated, "2024-01-01");

  // A draft with only a name leaves the date to the dandiset's own modified day, not its created
  // day, and leaves no size.
  const auto oldest = dandi_item_to_dataset(
      item({{"most_recent_published_version", nullptr}, {"draft_version", {{"name", "Only a name"}}}}));
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->updated, "2020-03-16");
  EXPECT_EQ(oldest->size_bytes, std::nullopt);

  // A dandiset is skipped without an identifier, or with neither version.
  EXPECT_EQ(dandi_item_to_dataset(item({{"identifier", nullptr}})), std::nullopt);
  EXPECT_EQ(dandi_item_to_dataset(item({{"most_recent_published_version", nullptr}, {"draft_version", nullptr}})),
            std::nullopt);
}

// Only a missing results member fails. A null one reads as empty, and with limit 1 the unusable
// first item is skipped without using up the limit.
TEST(DandiAnswer, ContainerRules) {
  for (const json& broken : {json::object({{"count", 0}}), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_dandi_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no results array"));
  }
  const auto none = read_dandi_answer({{"results", nullptr}}, 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  const auto cut = read_dandi_answer({{"results", {item({{"identifier", nullptr}}), item(), item()}}}, 1);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 1u);
}

}  // namespace
}  // namespace quorvane::sources
