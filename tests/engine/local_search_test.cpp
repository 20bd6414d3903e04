#include "engine/local_search.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::engine {
namespace {

core::Dataset record(std::string title, std::optional<std::string> description = std::nullopt) {
  core::Dataset d;
  d.title = std::move(title);
  d.url = "https://example.org/" + std::to_string(d.title.size());
  d.description = std::move(description);
  return d;
}

std::vector<std::string> titles(const std::vector<core::Dataset>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.title);
  return out;
}

TEST(NormalizeWords, WordsLowercasedEachAfterOneSpace) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Sea-Surface Temperature (SST), 2020", " sea surface temperature sst 2020"},
      {"Ocean-Heat Content", " ocean heat content"},
      {"", ""},
      {" -- (), ", ""},
      {"snake_case x^2", " snake case x 2"},
      {"  padded  ", " padded"},
      {"\u00c9lan Vital \u00dcber-All", " \u00e9lan vital \u00fcber all"},
      {"Caf\u00e9-au-lait", " caf\u00e9 au lait"},
      {"\u03a3\u039f\u03a6\u0399\u0391\u03a3 \u03a3", " \u03c3\u03bf\u03c6\u03b9\u03b1\u03c2 \u03c3"},
      {"\u6570\u636e\u96c6\u3001\u7b2c2\u7248", " \u6570\u636e\u96c6 \u7b2c2\u7248"},
      {"na\u00efve \u21165 x\u00b2", " na\u00efve 5 x\u00b2"},
      {"STRA\u1e9eE", " stra\u00dfe"},
  };
  std::string out = "left over";
  for (const auto& c : cases) {
    normalize_words(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(QueryTokens, StopWordsDroppedRepeatsKept) {
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ocean heat", {"ocean", "heat"}},
      {"The DATA of Ocean-Heat", {"ocean", "heat"}},
      {"data the", {}},
      {"a an of in on to and the for with data dataset", {}},
      {"", {}},
      {"ocean ocean", {"ocean", "ocean"}},
      {"dataset datasets", {"datasets"}},
      {"Gr\u00f6\u00dfe in Berlin", {"gr\u00f6\u00dfe", "berlin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(query_tokens(c.query), c.expected) << c.query;
}

TEST(QueryTokens, PrefixedTokensAndPhrase) {
  const std::vector<std::string> tokens = {"ocean", "heat"};
  EXPECT_EQ(prefix_tokens(tokens), (std::vector<std::string>{" ocean", " heat"}));
  EXPECT_EQ(join_strings(tokens, " "), "ocean heat");
  EXPECT_EQ(join_strings({}, " "), "");
  EXPECT_EQ(join_strings({"one"}, ", "), "one");
}

TEST(DropStopWords, StepsOverNormalisedWords) {
  const std::string normalized = " the ocean and heat of";
  std::string_view words = normalized;
  EXPECT_EQ(drop_stop_words(words), "ocean");
  EXPECT_EQ(drop_stop_words(words), "heat");
  EXPECT_EQ(drop_stop_words(words), std::nullopt);
  EXPECT_EQ(drop_stop_words(words), std::nullopt);
}

std::optional<std::uint32_t> score_of(const std::string& query, const core::Dataset& d) {
  const std::vector<core::Dataset> catalog = {d};
  CatalogScan scan = start_catalog_scan(catalog, query_tokens(query));
  const auto hit = score_catalog_hits(scan);
  if (!hit) return std::nullopt;
  EXPECT_EQ(hit->record, &catalog[0]);
  EXPECT_EQ(hit->position, 0u);
  return hit->score;
}

TEST(CatalogScoring, TitleAboveDescriptionWithPhraseBonus) {
  struct Case {
    const char* query;
    const char* title;
    std::optional<std::string> description;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"temp", "Temperature anomalies", std::nullopt, 13},
      {"temp", "Attempts", std::nullopt, std::nullopt},
      {"temp", "Attempts", "Temperature of attempts", 11},
      {"ocean heat", "Ocean heat content", std::nullopt, 16},
      {"ocean heat", "Heat flux of the ocean", std::nullopt, 6},
      {"ocean heat", "Ocean salinity", "Includes heat flux.", 4},
      {"ocean heat", "Ocean salinity", "Includes preheated flux.", std::nullopt},
      {"ocean heat", "Ocean salinity", std::nullopt, std::nullopt},
      {"ocean heat", "Ocean-Heat Content", std::nullopt, 16},
      {"ocean ocean", "Ocean currents", std::nullopt, 6},
      {"ocean ocean", "Ocean ocean drift", std::nullopt, 16},
      {"heat the ocean", "Ocean heat content", std::nullopt, 6},
      {"\u00fcber", "\u00dcber die Meere", std::nullopt, 13},
      {"CAF\u00c9", "Caf\u00e9 prices", std::nullopt, 13},
      {"cafe", "Caf\u00e9 prices", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_of(c.query, record(c.title, c.description)), c.expected)
        << c.query << " / " << c.title;
  }
}

TEST(CatalogScoring, WalkCountsEveryRecordsPosition) {
  const std::vector<core::Dataset> catalog = {record("Ocean"), record("Land"), record("Ocean floor")};
  CatalogScan scan = start_catalog_scan(catalog, query_tokens("ocean"));
  auto first = score_catalog_hits(scan);
  auto second = score_catalog_hits(scan);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->position, 0u);
  EXPECT_EQ(second->position, 2u);
  EXPECT_EQ(second->record, &catalog[2]);
  EXPECT_FALSE(score_catalog_hits(scan));
}

TEST(SearchCatalog, StopWordsOnlyFindNothing) {
  const std::vector<core::Dataset> catalog = {record("The data"), record("Data of the world")};
  EXPECT_TRUE(search_catalog(catalog, "data the", 10).empty());
  EXPECT_TRUE(search_catalog(catalog, "", 10).empty());
}

TEST(SearchCatalog, TiesGoToShorterTitleThenCatalogueOrder) {
  const std::vector<core::Dataset> catalog = {
      record("Rivers of Europe, long"),  // 3, longest title
      record("Rivers AAAA"),             // 3
      record("Rivers BBBB"),             // 3, same length as the one before
      record("Lakes", "rivers too"),     // 1
      record("Rivers"),                  // 3, shortest
  };
  EXPECT_EQ(titles(search_catalog(catalog, "rivers", 10)),
            (std::vector<std::string>{"Rivers", "Rivers AAAA", "Rivers BBBB", "Rivers of Europe, long",
                                      "Lakes"}));
  EXPECT_EQ(titles(search_catalog(catalog, "rivers", 2)), (std::vector<std::string>{"Rivers", "Rivers AAAA"}));
}

TEST(SearchCatalog, TwoTokenQueryRanksByWhereTheWordsStand) {
  const std::vector<core::Dataset> catalog = {
      record("Ocean salinity", "heat flux"),
      record("Heat flux of the ocean"),
      record("Unrelated"),
      record("Ocean heat content"),
  };
  EXPECT_EQ(titles(search_catalog(catalog, "ocean heat", 10)),
            (std::vector<std::string>{"Ocean heat content", "Heat flux of the ocean", "Ocean salinity"}));
}

// 500 hits of many score, length and position combinations: the kept ones must be exactly the
// best by the hit order, whichever method (insertion or comparison sort) orders them.
TEST(SearchCatalog, KeepsExactlyTheBestPerSource) {
  std::vector<core::Dataset> catalog;
  for (int i = 0; i < 600; ++i) {
    const std::string pad(static_cast<std::size_t>(i % 7), 'x');
    switch (i % 6) {
      case 0: catalog.push_back(record("coral reef " + pad)); break;
      case 1: catalog.push_back(record("reef coral " + pad)); break;
      case 2: catalog.push_back(record("coral " + pad, "reef survey")); break;
      case 3: catalog.push_back(record("reefs and corals " + pad)); break;
      case 4: catalog.push_back(record("kelp " + pad, "coral reefs")); break;
      default: catalog.push_back(record("no match " + pad)); break;
    }
  }
  std::vector<CatalogHit> all;
  CatalogScan scan = start_catalog_scan(catalog, query_tokens("coral reef"));
  while (auto hit = score_catalog_hits(scan)) all.push_back(*hit);
  ASSERT_EQ(all.size(), 500u);
  std::stable_sort(all.begin(), all.end(), hit_before);
  for (std::uint64_t per_source : {1u, 10u, 20u, 21u, 100u}) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < per_source; ++i) expected.push_back(all[i].record->title);
    const auto found = search_catalog(catalog, "coral reef", per_source);
    EXPECT_EQ(titles(found), expected) << per_source;
  }
  EXPECT_EQ(search_catalog(catalog, "coral reef", 10).front(), catalog[0]);
}

TEST(SearchCatalog, RecordWithoutDescriptionNeedsEveryTokenInItsTitle) {
  const std::vector<core::Dataset> catalog = {record("Ocean"), record("Ocean heat")};
  EXPECT_EQ(titles(search_catalog(catalog, "ocean heat", 10)), (std::vector<std::string>{"Ocean heat"}));
}

}  // namespace
}  // namespace quorvane::engine
