/*
 * Tests the OmicsDI adapter: how a search request is built, how one answer item becomes a record,
 * how source ids become repository names, and how a whole answer is read up to a limit. item()
 * parses the fixed sample item and applies the given changes through apply_changes. Each case
 * therefore differs from the sample only in the members it names.
 */
#include "sources/omicsdi.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One item of the dataset search answer, trimmed to the members that matter plus a few.
const char* const omicsdi_item = R"({
  "id": "PXD012345",
  "source": "pride",
  "title": "Proteome of <i>E. coli</i> under heat stress",
  "description": "LC-MS/MS of heat-shocked cultures.",
  "keywords": ["heat", "proteome"],
  "organisms": [{"acc": "562", "name": "Escherichia coli"}],
  "publicationDate": "20190312",
  "score": "12.5",
  "visitCount": 40
})";

// Parses the sample again on every call, so changes made for one case never carry into the next.
json item(const json& changes = json::object()) {
  json i = json::parse(omicsdi_item);
  testing::apply_changes(i, changes);
  return i;
}

TEST(OmicsdiRequest, LiteratureIsLeftOutAndSizeClamped) {
  struct Case {
    std::uint64_t limit;
    const char* size;
  };
  // size is the limit clamped to 1..100: a limit of 0 is sent as "1" and 500 as "100".
  for (const Case& c : {Case{10, "10"}, Case{0, "1"}, Case{100, "100"}, Case{500, "100"}}) {
    SCOPED_TRACE(c.limit);
    const auto request = omicsdi_request(nullptr, "rna seq", c.limit);
    EXPECT_EQ(request.url, "https://www.omicsdi.org/ws/dataset/search");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // Literature records are kept out by appending a NOT repository clause to the caller's query
    // text.
    EXPECT_EQ(request.query,
              (core::TextPairs{{"query", "rna seq NOT repository:\"biostudies-literature\""}, {"size", c.size}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(OmicsdiAnswer, ItemBecomesRecord) {
  core::Dataset expected;
  // The <i> tags in the sample title are stripped and their text is kept.
  expected.title = "Proteome of E. coli under heat stress";
  expected.url = "https://www.omicsdi.org/dataset/pride/PXD012345";
  expected.description = "LC-MS/MS of heat-shocked cultures.";
  // publisher is the repository name derived from source, as in the RepositoryNames cases below.
  expected.publisher = "PRIDE";
  // publicationDate given as eight digits (yyyymmdd) comes back as yyyy-mm-dd.
  expected.updated = "2019-03-12";
  EXPECT_EQ(omicsdi_item_to_dataset(item()), expected);

  // Nulling any one of id, source or title leaves the item without a record.
  for (const json& changes : {json{{"id", nullptr}}, json{{"source", nullptr}}, json{{"title", nullptr}}}) {
    SCOPED_TRACE(changes.dump());
    EXPECT_EQ(omicsdi_item_to_dataset(item(changes)), std::nullopt);
  }
  const auto upper = omicsdi_item_to_dataset(item({{"source", "PRIDE"}}));
  ASSERT_TRUE(upper);
  // The link uses source exactly as given, with its case kept, even though the publisher name is
  // normalised.
  EXPECT_EQ(upper->url, "https://www.omicsdi.org/dataset/PRIDE/PXD012345");
}

TEST(OmicsdiAnswer, RepositoryNames) {
  // Known ids are matched ignoring case ("PRIDE" works like "pride"), but otherwise they must
  // match exactly. A trailing space, a shorter prefix or a non-ASCII letter passes through
  // unchanged, and only the "biostudies-" form maps to ArrayExpress. Unknown ids have underscores
  // turned into spaces.
  const std::pair<const char*, const char*> cases[] = {
      {"pride", "PRIDE"},
      {"PRIDE", "PRIDE"},
      {"project", "ENA"},
      {"Metabolights_Dataset", "MetaboLights"},
      {"biostudies-arrayexpress", "ArrayExpress"},
      {"arrayexpress", "arrayexpress"},
      {"my_repo", "my repo"},
      {"pride ", "pride "},
      {"prid", "prid"},
      {"g\u00c9o", "g\u00c9o"},
  };
  for (const auto& [source, name] : cases) EXPECT_EQ(omicsdi_repository_name(source), name) << source;
}

TEST(OmicsdiAnswer, ContainerRules) {
  // An answer that is not an object, or has no datasets member, is a shape failure carrying the
  // text "no datasets array".
  for (const json& broken : {json::object({{"count", 0}}), json::array(), json(nullptr), json("x")}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_omicsdi_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no datasets array"));
  }
  // A datasets member that is present but null, an object or an empty array gives an empty
  // success, not a failure.
  for (const json& datasets : {json(nullptr), json::object(), json::array()}) {
    const auto result = read_omicsdi_answer({{"datasets", datasets}}, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  // With a limit of 1, the untitled first item is skipped without using up the limit. The second
  // item fills it, and the third is never reached.
  const auto cut = read_omicsdi_answer({{"datasets", {item({{"title", nullptr}}), item(), item({{"id", "B"}})}}}, 1);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ(cut->front().url, "https://www.omicsdi.org/dataset/pride/PXD012345");
}

}  // namespace
}  // namespace quorvane::sources
