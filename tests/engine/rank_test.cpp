/*
 * Checks how the engine orders results. It covers the rank-key comparison (score in total order,
 * then source count, then input position), the packed sixteen-byte keys used for long lists,
 * rank_results, weight_by_coverage and sort_newest. Expected orders are mostly built separately
 * with std::stable_sort on (score, count) pairs, whose stability supplies the position tie-break.
 * plain_weighting recomputes the coverage weighting step by step, so the real path can be compared
 * with it to the bit. Several tests record a vector's data pointer before moving it in, to show
 * the ranked or weighted list comes back in the same buffer.
 */
#include "engine/rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/local_search.h"
#include "engine/merge.h"

namespace quorvane::engine {
namespace {

// Builds a result with one source unless told otherwise. The url is made from the already stored
// title, so it must be set after the title, because the parameter has been moved from by then.
MergedResult result(std::string title, std::optional<std::string> description, double score,
                    std::vector<std::string> sources = {"a"}) {
  MergedResult r;
  r.dataset.title = std::move(title);
  r.dataset.url = "https://example.org/" + r.dataset.title;
  r.dataset.description = std::move(description);
  r.sources = std::move(sources);
  r.score = score;
  return r;
}

// Every dated result has score 1.0, no description and one source, so only sort_newest can
// separate them.
MergedResult dated(std::string title, std::optional<std::string> updated) {
  MergedResult r = result(std::move(title), std::nullopt, 1.0);
  r.dataset.updated = std::move(updated);
  return r;
}

// Projects a list to its titles, so whole orders can be compared with one EXPECT_EQ and printed
// readably on failure.
std::vector<std::string> titles(const std::vector<MergedResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.dataset.title);
  return out;
}

TEST(RankKey, ScoreInTotalOrderThenCountThenPosition) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    RankKey first;
    RankKey second;
  };
  // Each case is {score, count, position}, with first meant to rank strictly before second. In the
  // first case a higher score beats both a larger count and an earlier position. In the rounding
  // case 0.1 + 0.2 is the double just above 0.3, so it wins even with fewer sources.
  const Case cases[] = {
      {"higher score", {1.0, 1, 5}, {0.5, 9, 0}},
      {"+0.0 above -0.0", {0.0, 1, 1}, {-0.0, 1, 0}},
      {"NaN above infinity", {nan, 1, 1}, {inf, 1, 0}},
      {"negative NaN below minus infinity", {-inf, 1, 1}, {-nan, 1, 0}},
      {"bits, not rounding, decide equality", {0.1 + 0.2, 1, 1}, {0.3, 2, 0}},
      {"more sources on equal scores", {0.5, 3, 1}, {0.5, 2, 0}},
      {"earlier on equal scores and counts", {0.5, 2, 0}, {0.5, 2, 1}},
  };
  // Both directions are checked, so an order that called the pair equal, or put each before the
  // other, fails.
  for (const auto& c : cases) {
    EXPECT_TRUE(rank_before(c.first, c.second)) << c.name;
    EXPECT_FALSE(rank_before(c.second, c.first)) << c.name;
  }
}

// Long lists are sorted on keys packed into sixteen bytes: the same order as the full keys, and
// the score read back from a packed key bit for bit (NaN payloads and the sign of zero included).
TEST(RankKey, PackedKeysSortAsTheFullKeysAndKeepTheScoreBits) {
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::bit_cast<double>(std::uint64_t{0x7FF0000000000123}),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             1.0 / 61.0,
                             0.1 + 0.2,
                             0.3,
                             -2.5};
  // Round trip with an arbitrary count and position: unpack_score must give back the exact bits,
  // sign included, not just an equal value, since NaN never compares equal.
  for (const double score : specials) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(unpack_score(pack_rank_key(score, 3, 7))),
              std::bit_cast<std::uint64_t>(score));
  }
  // A fixed seed keeps the random lists, and any failure, reproducible.
  std::mt19937_64 rng(115);
  for (const std::size_t size : {std::size_t{2}, std::size_t{20}, std::size_t{21}, std::size_t{3000}}) {
    std::vector<RankKey> full;
    std::vector<PackedRankKey> packed;
    for (std::size_t i = 0; i < size; ++i) {
      // About a third of the scores are specials and the rest are whole numbers 0 to 4. Equal
      // scores are therefore frequent, and counts and positions decide many pairs.
      const double score = rng() % 3 == 0 ? specials[rng() % std::size(specials)] : static_cast<double>(rng() % 5);
      const std::uint64_t count = rng() % 3 + 1;
      full.push_back(RankKey{score, count, i});
      // The packed key holds the position in 32 bits; the largest size here, 3000, fits easily.
      packed.push_back(pack_rank_key(score, count, static_cast<std::uint32_t>(i)));
    }
    sort_rank_keys(full);
    sort_packed_rank_keys(packed);
    for (std::size_t i = 0; i < size; ++i) {
      // Positions are unique, so the order is total and each slot must hold the same position in
      // both lists. ASSERT stops this size at the first divergence instead of reporting every
      // later shift.
      ASSERT_EQ(packed[i].position, full[i].position) << size << " at " << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(unpack_score(packed[i])), std::bit_cast<std::uint64_t>(full[i].score));
    }
  }
}

TEST(RankResults, SmallAndLargeListsFollowTheKeyOrder) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{20}, std::size_t{21}, std::size_t{60}}) {
    std::vector<MergedResult> results;
    for (std::size_t i = 0; i < size; ++i) {
      // Score i % 4 and i % 3 + 1 sources give repeating ties. For size 7 the pairs run (0,1)
      // (1,2) (2,3) (3,1) (0,2) (1,3) (2,1), so the expected titles are 3 2 6 5 1 4 0.
      std::vector<std::string> sources(i % 3 + 1, "s");
      results.push_back(result(std::to_string(i), std::nullopt, static_cast<double>(i % 4), std::move(sources)));
    }
    // Independent of the sort used inside: a stable sort by score and count keeps list order on ties.
    std::vector<std::string> expected = titles(results);
    // Pairs compare score first, then count, both descending under >.
    std::vector<std::pair<double, std::size_t>> keys;
    for (std::size_t i = 0; i < size; ++i) keys.emplace_back(static_cast<double>(i % 4), i % 3 + 1);
    std::vector<std::size_t> order(size);
    for (std::size_t i = 0; i < size; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    // Only the size of the earlier title copy is reused; every entry is replaced here.
    for (std::size_t i = 0; i < size; ++i) expected[i] = std::to_string(order[i]);

    // rank_results takes the list by value and returns it reordered; sizes 0 and 1 check that
    // empty and single lists pass through.
    EXPECT_EQ(titles(rank_results(std::move(results))), expected) << size;
  }
}

// Ranking moves the results along the cycles of the order within their own list: long shuffled
// lists (many cycles, long and short) still come out in the key order, and in the same memory,
// since a second list as large as the first would be all fresh pages.
TEST(RankResults, LongShuffledListsRankInTheirOwnMemory) {
  std::mt19937_64 rng(29);
  for (const std::size_t size : {std::size_t{2}, std::size_t{500}, std::size_t{5000}}) {
    std::vector<MergedResult> results;
    std::vector<std::pair<double, std::size_t>> keys;
    for (std::size_t i = 0; i < size; ++i) {
      // Fifty scores and three counts over up to 5000 results leave many exact ties, so the
      // position tie-break is exercised throughout.
      const auto score = static_cast<double>(rng() % 50);
      const std::size_t count = rng() % 3 + 1;
      keys.emplace_back(score, count);
      results.push_back(result(std::to_string(i), std::nullopt, score, std::vector<std::string>(count, "s")));
    }
    std::vector<std::size_t> order(size);
    for (std::size_t i = 0; i < size; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    std::vector<std::string> expected;
    for (const std::size_t i : order) expected.push_back(std::to_string(i));

    // Taken before the move: moving a std::vector hands its buffer to the new owner, so an equal
    // pointer afterwards means rank_results reordered inside that buffer and returned it.
    const MergedResult* memory = results.data();
    const std::vector<MergedResult> ranked = rank_results(std::move(results));
    EXPECT_EQ(titles(ranked), expected) << size;
    EXPECT_EQ(ranked.data(), memory) << size;
  }
}

TEST(WeightByCoverage, WeighsAndDropsWithinTheResultsOwnMemory) {
  std::vector<MergedResult> results;
  // Results with i % 3 == 0 have no description and are kept, those with 1 cover both query words,
  // and those with 2 are dropped, leaving 200 of 300. Priors 1/(i + 61) are all distinct.
  for (int i = 0; i < 300; ++i) {
    std::optional<std::string> description;
    if (i % 3 == 1) description = "ocean heat content";
    if (i % 3 == 2) description = "rainfall";  // shows none of the query: dropped
    results.push_back(result("set " + std::to_string(i), description, 1.0 / (i + 61.0)));
  }
  const MergedResult* memory = results.data();
  const auto weighed = weight_by_coverage(std::move(results), "ocean heat");
  EXPECT_EQ(weighed.size(), 200U);
  // The kept results are compacted inside the input buffer rather than copied to a new vector.
  EXPECT_EQ(weighed.data(), memory);
  for (const MergedResult& r : weighed) EXPECT_NE(r.dataset.description, std::optional<std::string>("rainfall"));
}

// Long lists with many equal scores and a share of results to drop scattered through them: every
// result that shows a query word (or has no description) stays, once, and the list comes out by
// score, then number of sources, then the result's place in the input.
TEST(WeightByCoverage, LongListsKeepEveryCoveringResultInRankOrder) {
  std::mt19937_64 rng(11);
  // Index 0 stands for no description, which is kept whatever the query. "ocean floor" and "heat
  // waves" each cover one of the two query words, and only "rainfall" covers neither.
  const char* descriptions[] = {nullptr, "ocean heat content", "ocean floor", "rainfall", "heat waves"};
  for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{500}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    std::vector<MergedResult> results;
    std::vector<std::size_t> expected_kept;
    for (std::size_t i = 0; i < size; ++i) {
      const char* description = descriptions[rng() % 5];
      if (description == nullptr || std::string(description) != "rainfall") expected_kept.push_back(i);
      results.push_back(result(std::to_string(i), description ? std::optional<std::string>(description) : std::nullopt,
                               1.0 / static_cast<double>(rng() % 8 + 61),
                               std::vector<std::string>(rng() % 3 + 1, "s")));
    }
    const auto weighted = weight_by_coverage(std::move(results), "ocean heat");
    std::vector<std::size_t> kept;
    // Titles are the input indices, so each kept result's place in the input is read back from its
    // title.
    for (const MergedResult& r : weighted) kept.push_back(std::stoul(r.dataset.title));
    std::vector<std::size_t> kept_sorted = kept;
    std::sort(kept_sorted.begin(), kept_sorted.end());
    // The sorted comparison checks membership only: every expected index appears exactly once and
    // nothing else does.
    EXPECT_EQ(kept_sorted, expected_kept);
    for (std::size_t i = 1; i < weighted.size(); ++i) {
      const MergedResult& a = weighted[i - 1];
      const MergedResult& b = weighted[i];
      // Adjacent pairs must follow the rank rule: higher score first, then more sources, then the
      // earlier input index.
      const bool in_order = a.score != b.score                     ? a.score > b.score
                            : a.sources.size() != b.sources.size() ? a.sources.size() > b.sources.size()
                                                                   : kept[i - 1] < kept[i];
      EXPECT_TRUE(in_order) << "at " << i;
    }
  }
}

TEST(RankResults, NanScoresComeFirst) {
  std::vector<MergedResult> results;
  results.push_back(result("number", std::nullopt, 1.0));
  results.push_back(result("nan", std::nullopt, std::numeric_limits<double>::quiet_NaN()));
  results.push_back(result("negative zero", std::nullopt, -0.0));
  results.push_back(result("zero", std::nullopt, 0.0));
  // The input lists -0.0 before 0.0, so 0.0 coming first shows that the sign of zero decides, not
  // position; NaN sorts above every number.
  EXPECT_EQ(titles(rank_results(std::move(results))),
            (std::vector<std::string>{"nan", "number", "zero", "negative zero"}));
}

TEST(WeightByCoverage, QueryWithoutTokensChangesNothing) {
  std::vector<MergedResult> results;
  results.push_back(result("Ocean heat", "nothing about the query", 0.5));
  results.push_back(result("River flow", std::nullopt, 0.25));
  // Per the test name, query_tokens finds no tokens in "the data". Nothing is weighted, dropped or
  // moved, not even the result whose description never mentions the query.
  const auto weighted = weight_by_coverage(std::move(results), "the data");
  ASSERT_EQ(weighted.size(), 2U);
  EXPECT_EQ(weighted[0].score, 0.5);
  EXPECT_EQ(weighted[1].score, 0.25);
}

TEST(WeightByCoverage, UncoveredResultsKeepAQuarterOrGo) {
  constexpr double prior = 1.0 / 61.0;
  std::vector<MergedResult> results;
  results.push_back(result("Ocean temperatures", std::nullopt, prior));
  // "Desalinity" contains the query only inside a word. With a description and no covered token,
  // this result is dropped, while the one without a description stays at a quarter of its prior.
  results.push_back(result("Ocean temperatures", "Desalinity of sea water", prior));
  const auto weighted = weight_by_coverage(std::move(results), "salinity");
  ASSERT_EQ(weighted.size(), 1U);
  EXPECT_FALSE(weighted[0].dataset.description);
  // Checked both as a fixed literal and as prior / 4, so a change in the formula or in its
  // rounding is caught.
  EXPECT_EQ(weighted[0].score, 0x1.0c9714fbcda3bp-8);
  EXPECT_EQ(weighted[0].score, prior / 4);
}

TEST(WeightByCoverage, TokensCoverWordStartsInTitleOrDescription) {
  std::vector<MergedResult> results;
  results.push_back(result("Attempts", "Temperature anomalies", 1.0));
  results.push_back(result("Attempts", "No word starts with the token", 1.0));
  results.push_back(result("Sea-Temperature", std::nullopt, 1.0));
  // "temp" covers the word start in "Temperature" (case ignored) and the start after the hyphen in
  // "Sea-Temperature", but not the inside of "Attempts". Both kept results cover the only token,
  // keep 1.0, and stay in input order.
  const auto weighted = weight_by_coverage(std::move(results), "temp");
  ASSERT_EQ(weighted.size(), 2U);
  EXPECT_EQ(weighted[0].dataset.description, "Temperature anomalies");
  EXPECT_EQ(weighted[1].dataset.title, "Sea-Temperature");
}

TEST(WeightByCoverage, EveryResultCoveringTheOnlyTokenKeepsItsPrior) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
    std::vector<MergedResult> results;
    for (std::size_t i = 0; i < n; ++i) results.push_back(result("Ocean " + std::to_string(i), "ocean", 1.0 / 61.0));
    const auto weighted = weight_by_coverage(std::move(results), "ocean");
    ASSERT_EQ(weighted.size(), n);
    // When every result covers the only token, matched equals total and the weight is 0.75 + 0.25,
    // exactly 1, for one result as for three.
    for (const auto& r : weighted) EXPECT_EQ(r.score, 1.0 / 61.0) << n;
  }
}

TEST(WeightByCoverage, OnlyTheFirst64TokensCount) {
  std::string query;
  for (int i = 0; i < 70; ++i) {
    // Builds the 70 tokens w00x to w69x, each with two digits so all share one shape.
    query += "w" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "x ";
  }
  std::vector<MergedResult> results;
  results.push_back(result("w00x", std::nullopt, 1.0));
  results.push_back(result("Late words", "w64x w65x w69x", 1.0));
  results.push_back(result("w64x w69x", std::nullopt, 1.0));
  const auto weighted = weight_by_coverage(std::move(results), query);
  // The second result covers only tokens past the 64th, which are ignored, so with a description
  // it is dropped. The third has only a title and keeps a quarter of 1.0. The first covers token 0
  // and ranks above it.
  EXPECT_EQ(titles(weighted), (std::vector<std::string>{"w00x", "w64x w69x"}));
  EXPECT_EQ(weighted[1].score, 0.25);
}

// Priors from merging, weights from coverage: every value to the bit, because the arithmetic
// follows one order of operations (summing or scaling in another order changes the last bit).
TEST(WeightByCoverage, ScoresAreReproducibleToTheBit) {
  std::vector<SourceDatasets> answers;
  auto dataset = [](std::string title, std::string url, std::optional<std::string> description) {
    core::Dataset d;
    d.title = std::move(title);
    d.url = std::move(url);
    d.description = std::move(description);
    return d;
  };
  answers.push_back({"s1",
                     {dataset("Ocean heat content", "https://a.org/ohc", "Global ocean heat content anomalies"),
                      dataset("Heat flux at the sea surface", "https://a.org/flux", "Surface heat flux"),
                      dataset("Ocean salinity", "https://a.org/sal", std::nullopt)}});
  answers.push_back({"s2",
                     {dataset("Sea surface heat flux", "https://www.a.org/flux/", std::nullopt),
                      dataset("River discharge", "https://b.org/river", "Daily discharge")}});
  // The s2 flux entry, with www and a trailing slash, joins the s1 flux entry. Its prior is 1.0 /
  // 62.0 + 1.0 / 61.0, added in that order, which puts it first.
  auto merged = merge_results(std::move(answers));
  ASSERT_EQ(titles(merged), (std::vector<std::string>{"Heat flux at the sea surface", "Ocean heat content",
                                                      "River discharge", "Ocean salinity"}));
  EXPECT_EQ(merged[0].score, 1.0 / 62.0 + 1.0 / 61.0);

  // River discharge is the only merged result dropped: it has a description and covers none of the
  // three tokens.
  const auto weighted = weight_by_coverage(std::move(merged), "Ocean heat FLUX");
  ASSERT_EQ(titles(weighted),
            (std::vector<std::string>{"Heat flux at the sea surface", "Ocean heat content", "Ocean salinity"}));
  EXPECT_EQ(weighted[0].score, 0x1.a9e828bbd8c58p-6);
  EXPECT_EQ(weighted[1].score, 0x1.5deaab840ed07p-7);
  EXPECT_EQ(weighted[2].score, 0x1.d4d707983f1b0p-8);
}

// What the weighting computes, written plainly: each result's title and description joined and
// normalised, each prefixed token looked for in it, then the weights and the ranking.
std::vector<MergedResult> plain_weighting(std::vector<MergedResult> results, std::string_view query) {
  std::vector<std::string> tokens = query_tokens(query);
  // With no tokens the list comes back as given, neither weighted nor ranked.
  if (tokens.empty()) return results;
  // Cut to 64 so each remaining token has its own bit in the 64-bit mask; shifting by 64 or more
  // would be undefined.
  if (tokens.size() > 64) tokens.resize(64);
  const std::vector<std::string> prefixed = prefix_tokens(tokens);
  std::vector<std::uint64_t> masks;
  for (const MergedResult& r : results) {
    std::string words;
    // Title and description are joined with a space, so a token cannot match across the seam (the
    // "Oce" / "an heat" text below relies on this); a missing description adds nothing.
    normalize_words(r.dataset.title + " " + r.dataset.description.value_or(""), words);
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < prefixed.size(); ++j) {
      if (words.find(prefixed[j]) != std::string::npos) mask |= std::uint64_t{1} << j;
    }
    masks.push_back(mask);
  }
  const auto n = static_cast<double>(results.size());
  std::vector<double> idf;
  double total = 0.0;
  for (std::size_t j = 0; j < prefixed.size(); ++j) {
    double df = 0;
    for (const std::uint64_t mask : masks) df += static_cast<double>((mask >> j) & 1U);
    // Inverse document frequency, where df is the number of results covering token j. For n = 3,
    // df = 1 gives log(2.5 / 1.5 + 1), about 0.98, and df = 3 gives log(0.5 / 3.5 + 1), about
    // 0.13, so rarer tokens weigh more. The +1 keeps each term above zero, so total is never zero.
    idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
    total += idf.back();
  }
  std::vector<MergedResult> kept;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A result whose description covers no token is dropped; one without a description stays, at
    // weight 0.25.
    if (results[i].dataset.description && masks[i] == 0) continue;
    double matched = 0.0;
    for (std::size_t j = 0; j < prefixed.size(); ++j) {
      if ((masks[i] >> j) & 1U) matched += idf[j];
    }
    // The weight runs from 0.25 with nothing covered to 1 with every token covered. It is computed
    // in this order so scores match weight_by_coverage bit for bit.
    results[i].score = ((0.75 * matched) / total + 0.25) * results[i].score;
    kept.push_back(std::move(results[i]));
  }
  // Ranked like the real path, so only the weighting differs under comparison.
  return rank_results(std::move(kept));
}

// Titles and descriptions in plain ASCII are searched as they stand, others normalised: either
// way a token covers a result exactly when a word of its normalised title or description starts
// with it.
TEST(WeightByCoverage, TextsSearchedAsTheyStandCoverAsNormalisedOnes) {
  struct Text {
    const char* title;
    std::optional<std::string> description;
  };
  // The texts mix upper case, hyphens and underscores, a word split across title and description,
  // digits glued to words, non-ASCII letters, a tab and empty strings.
  const Text texts[] = {
      {"Ocean heat", std::nullopt},
      {"OCEAN-HEAT_content", "sea"},
      {"Oce", "an heat"},
      {"Heatwave atlas", "of the oceans"},
      {"Atlas", "pre-ocean; heat2020 and 2020heat"},
      {"Ocean", "Ωmega température océan"},
      {"Température de l'océan", std::nullopt},
      {"İstanbul ocean ΣΑΣ", "heat"},
      {"x", "nothing here"},
      {"Sea ice", ""},
      {"", "HEAT"},
      {"ocean\theat", "temp\u00e9rature"},
  };
  for (const char* query : {"ocean heat", "temp oce 2020", "océan température", "istanbul σας", "heat2020 an"}) {
    std::vector<MergedResult> results;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      // Distinct priors 1/61, 1/62 and so on make most final scores differ, so the order is tested
      // as much as the weights.
      results.push_back(result(texts[i].title, texts[i].description, 1.0 / (static_cast<double>(i) + 61.0)));
    }
    // plain_weighting takes its own copy; the original is then moved into weight_by_coverage.
    const auto want = plain_weighting(results, query);
    const auto got = weight_by_coverage(std::move(results), query);
    ASSERT_EQ(titles(got), titles(want)) << query;
    // Doubles are compared exactly, so any change in the order of operations shows up.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].score, want[i].score) << query << " at " << i;
  }
}

TEST(WeightByCoverage, TiesGoToMoreSourcesThenEarlierResults) {
  std::vector<MergedResult> results;
  results.push_back(result("Ocean one", std::nullopt, 0.5, {"a"}));
  results.push_back(result("Ocean two", std::nullopt, 0.5, {"a", "b"}));
  results.push_back(result("Ocean three", std::nullopt, 0.5, {"c"}));
  results.push_back(result("River", std::nullopt, 0.5, {"a", "b"}));
  const auto weighted = weight_by_coverage(std::move(results), "ocean");
  // Each Ocean result covers the only token and keeps 0.5, while River, with no description, falls
  // to 0.125 and goes last. Among the three at 0.5, the two-source result leads, then "one" and
  // "three" in input order.
  EXPECT_EQ(titles(weighted), (std::vector<std::string>{"Ocean two", "Ocean one", "Ocean three", "River"}));
}

TEST(SortNewest, DatedFirstByTextUndatedLastStable) {
  std::vector<MergedResult> results;
  results.push_back(dated("none 1", std::nullopt));
  results.push_back(dated("2021", "2021"));
  results.push_back(dated("full date", "2021-03-04"));
  results.push_back(dated("none 2", std::nullopt));
  results.push_back(dated("older", "2023-12-31"));
  results.push_back(dated("newer", "2024-05-01"));
  results.push_back(dated("unparsed", "March 2021"));
  results.push_back(dated("same date, later", "2024-05-01"));
  // Dated results sort by their text, highest first, and undated ones follow in input order. Equal
  // dates keep input order, "newer" before "same date, later". "2021-03-04" sorts above "2021" as
  // the longer text with the same start.
  sort_newest(results);
  // Text that no date rule recognised sorts by its bytes too: letters above digits.
  EXPECT_EQ(titles(results), (std::vector<std::string>{"unparsed", "newer", "same date, later", "older", "full date",
                                                       "2021", "none 1", "none 2"}));
}

TEST(SortNewest, LongListsKeepTheSameStableOrder) {
  std::vector<MergedResult> results;
  for (int i = 0; i < 45; ++i) {
    std::optional<std::string> updated;
    // Every fourth result is undated and the rest cycle through 2020 to 2022. That gives 33 dated
    // and 12 undated among 45, with long runs of equal dates whose order stability must keep.
    if (i % 4 != 0) updated = "202" + std::to_string(i % 3);
    results.push_back(dated(std::to_string(i), updated));
  }
  std::vector<std::string> expected;
  // Built by filtering the input by year, newest first, then the undated ones, so input order
  // holds within each group.
  for (const char* year : {"2022", "2021", "2020"}) {
    for (const auto& r : results) {
      if (r.dataset.updated == year) expected.push_back(r.dataset.title);
    }
  }
  for (const auto& r : results) {
    if (!r.dataset.updated) expected.push_back(r.dataset.title);
  }
  sort_newest(results);
  EXPECT_EQ(titles(results), expected);
}

}  // namespace
}  // namespace quorvane::engine
