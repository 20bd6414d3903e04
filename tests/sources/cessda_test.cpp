/*
 * Tests the CESSDA data catalogue source: the search request, mapping one study, choosing its DOI,
 * and reading the answer's Results list. study() parses the trimmed study afresh and applies a
 * case's changes.
 */
#include "sources/cessda.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One study of the search answer, trimmed to the members that matter plus a few.
const char* const cessda_study = R"({
  "id": "8f1a0c2e",
  "titleStudy": "European Social Survey Round 10",
  "abstract": "<p>Attitudes, beliefs and behaviour patterns.</p>",
  "publisher": {"abbr": "NSD", "publisher": "Sikt"},
  "lastModified": "2023-05-04T10:00:00Z",
  "studyUrl": "https://search.sikt.no/study/NSD3456",
  "pidStudies": [{"agency": "Handle", "pid": "11.222/333"}, {"agency": "DOI", "pid": "10.21338/ess10e03_1"}],
  "langAvailableIn": ["en"],
  "code": "en"
})";

json study(const json& changes = json::object()) {
  json s = json::parse(cessda_study);
  testing::apply_changes(s, changes);
  return s;
}

TEST(CessdaRequest, PairsAndLimit) {
  // The limit is held between 1 and 200, so 0 sends 1 and 500 sends 200, while metadataLanguage
  // stays en.
  const std::pair<std::uint64_t, const char*> limits[] = {{0, "1"}, {100, "100"}, {200, "200"}, {500, "200"}};
  for (const auto& [limit, sent] : limits) {
    const auto request = cessda_request(nullptr, "trust in police", limit);
    EXPECT_EQ(request.url, "https://datacatalogue.cessda.eu/api/DataSets/v2/search");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"q", "trust in police"}, {"limit", sent}, {"metadataLanguage", "en"}}));
  }
}

TEST(CessdaAnswer, StudyBecomesRecord) {
  // The link is built from id with lang=en, and studyUrl becomes an alias. The abstract loses its
  // HTML, the publisher is the full name rather than abbr, and only the date part of lastModified
  // is kept.
  core::Dataset expected;
  expected.title = "European Social Survey Round 10";
  expected.url = "https://datacatalogue.cessda.eu/detail/8f1a0c2e?lang=en";
  expected.description = "Attitudes, beliefs and behaviour patterns.";
  expected.publisher = "Sikt";
  expected.doi = "10.21338/ess10e03_1";
  expected.updated = "2023-05-04";
  expected.aliases = {"https://search.sikt.no/study/NSD3456"};
  EXPECT_EQ(cessda_item_to_dataset(study()), expected);

  // A missing id or title drops the study, but without studyUrl and publisher it survives with
  // neither an alias nor a publisher.
  EXPECT_EQ(cessda_item_to_dataset(study({{"id", nullptr}})), std::nullopt);
  EXPECT_EQ(cessda_item_to_dataset(study({{"titleStudy", nullptr}})), std::nullopt);
  const auto bare = cessda_item_to_dataset(study({{"studyUrl", nullptr}, {"publisher", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->aliases.empty());
  EXPECT_EQ(bare->publisher, std::nullopt);
}

TEST(CessdaAnswer, DoiFromTheFirstDoiAgencyWithAPid) {
  struct Case {
    const char* name;
    json pids;
    std::optional<std::string> doi;
  };
  // The agency must equal DOI in any letter case, so DOIs is ignored. Entries without a pid are
  // passed over, the first match wins, and a doi.org prefix is removed before the value is
  // lower-cased. A non-list or missing pidStudies leaves the DOI empty but keeps the record.
  const Case cases[] = {
      {"doi in lower case after one without pid",
       json::array({{{"agency", "doi"}}, {{"agency", "doi"}, {"pid", "https://doi.org/10.1234/A"}}}), "10.1234/a"},
      {"first doi wins",
       json::array({{{"agency", "Doi"}, {"pid", "10.1234/x"}}, {{"agency", "DOI"}, {"pid", "10.5678/y"}}}),
       "10.1234/x"},
      {"other agencies only",
       json::array({{{"agency", "Handle"}, {"pid", "10.1234/x"}}, {{"agency", "DOIs"}, {"pid", "10.5678/y"}}}),
       std::nullopt},
      {"not a list", json::object({{"agency", "DOI"}, {"pid", "10.1234/x"}}), std::nullopt},
      {"missing", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = cessda_item_to_dataset(study({{"pidStudies", c.pids}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
  }
}

TEST(CessdaAnswer, ContainerRules) {
  // The key must be exactly Results, so a lower-case results fails like an array or null does;
  // Results set to null reads as no studies.
  for (const json& broken : {json{{"results", json::array()}}, json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_cessda_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no Results array"));
  }
  const auto none = read_cessda_answer({{"Results", nullptr}}, 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // With limit 1 the id-less study does not use up the limit, so one usable record comes back.
  const auto cut = read_cessda_answer({{"Results", {study({{"id", nullptr}}), study(), study()}}}, 1);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 1u);
}

}  // namespace
}  // namespace quorvane::sources
