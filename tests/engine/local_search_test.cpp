/*
 * Tests the local catalogue search: how text is normalised into space-prefixed lowercase words,
 * how queries lose stop words, how each record is scored, and how hits are ranked and cut to a
 * per-source limit. Small tables pin exact outputs. The larger tests compare starts_a_word with a
 * substring search in the normalised text, and compare search_catalog with reference_search, a
 * slow walk that normalises every record afresh. The scan is also stepped by hand:
 * start_catalog_scan builds a CatalogScan over a catalogue and the query tokens, and each
 * score_catalog_hits call yields the next matching record with its position until it returns
 * nothing.
 */
#include "engine/local_search.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::engine {
namespace {

// Builds a catalogue record whose URL depends only on the title's length, so records with
// equal-length titles share a URL.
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
  // Every expected string puts one space before each word and none after, so input made only of
  // separators gives the empty string. Greek capital sigma ends as final sigma at a word's end and
  // as plain sigma alone. The ideographic comma and the numero sign separate words, while the
  // superscript two stays inside its word.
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
  // out starts non-empty, so each case also checks that normalize_words replaces what the string
  // held rather than appending to it.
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
  // The stop words shown are a, an, of, in, on, to, and, the, for, with, data and dataset;
  // "datasets" is not one, and a repeated token is kept twice.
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
  EXPECT_EQ(core::join_strings(tokens, " "), "ocean heat");
  EXPECT_EQ(core::join_strings({}, " "), "");
  EXPECT_EQ(core::join_strings({"one"}, ", "), "one");
}

// drop_stop_words consumes the view as it goes: each call returns the next word that is not a stop
// word, and once the view is spent every further call returns nullopt.
TEST(DropStopWords, StepsOverNormalisedWords) {
  const std::string normalized = " the ocean and heat of";
  std::string_view words = normalized;
  EXPECT_EQ(drop_stop_words(words), "ocean");
  EXPECT_EQ(drop_stop_words(words), "heat");
  EXPECT_EQ(drop_stop_words(words), std::nullopt);
  EXPECT_EQ(drop_stop_words(words), std::nullopt);
}

// Runs the scan over a one-record catalogue, so a hit must point at that record at position 0;
// returns its score, or nullopt when some token is missing.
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
  // Scores match reference_search: 3 per token found at a word start in the title, else 1 if found
  // in the description, plus 10 when the tokens joined by spaces appear anywhere in the title.
  // "temp" against "Temperature anomalies" gives 3 + 10 = 13. Against "Attempts" with that
  // description, the title lacks " temp" but holds "temp", so 1 + 10 = 11. "cafe" misses "Café"
  // because accents are not folded.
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
    EXPECT_EQ(score_of(c.query, record(c.title, c.description)), c.expected) << c.query << " / " << c.title;
  }
}

// The texts are searched many bytes at a time: a word must be found wherever it falls against
// those blocks, at the very end of a long text included, and a word one letter short must not be.
TEST(CatalogScoring, WordsFoundAtEveryPlaceOfALongText) {
  // Each filler word adds two or three bytes, so over the 90 lengths the final word starts at many
  // different offsets.
  for (std::size_t filler = 0; filler < 90; ++filler) {
    std::string before;
    for (std::size_t i = 0; i < filler; ++i) before += i % 3 == 0 ? "ab " : "m ";
    SCOPED_TRACE(filler);
    // A match in the description alone scores 1, and there is no phrase bonus because the title
    // lacks the word.
    EXPECT_EQ(score_of("temperature", record("Buoys", before + "Temperature")), 1u);
    EXPECT_EQ(score_of("temperature", record("Buoys", before + "temperatur")), std::nullopt);
    // The token sits inside a word here rather than at its start, so it does not count.
    EXPECT_EQ(score_of("temperature", record("Buoys", before + "xtemperature")), std::nullopt);
    // The title holds both tokens and the phrase: 3 + 3 + 10 = 16.
    EXPECT_EQ(score_of("ab temperature", record(before + "ab temperature", "")), 16u);
  }
}

// A fresh search reads ASCII texts as they stand instead of normalising them; what it finds must be
// exactly what the normalised text holds, for texts on either side of that line.
TEST(StartsAWord, AgreesWithTheNormalisedText) {
  const char* const texts[] = {
      "Sea-Surface Temperature (SST), 2020",
      "OCEAN",
      "xocean Ocean",
      "oceanic_heat",
      "[ocean {ocean `ocean @cean",  // bytes that look like letters once 0x20 is set
      "a\0250 \0205",                // controls that look like digits so
      "naïveocean naïve",            // non-ASCII inside a word
      "CO₂ and co2 ÉIRE",
      "5 \u212A",           // the Kelvin sign lowercases to k
      "İstanbul Istanbul",  // the dotted capital I lowercases to two characters
      "ΣΟΦΊΑΣ σοφία",       // the final sigma
      "e\u0301te café",     // a combining mark after a letter
      "tab\tocean\nheat\177end",
      "2020s",
      "",
      "éocean océan-ocean",     // letters beyond ASCII before the word, then a word start after ASCII
      "Straße—heat ÉIRE·sea",   // a dash and a middle dot beyond ASCII end words
      "\u00A0ocean\u3000heat",  // so does white space beyond ASCII
      "ñ2020 añoocean",
      // Case pairs and look-alikes that lowercasing treats each its own way
      "STRASSE Straße STRAẞE strasse",
      "ẞtraße ßtrasse",
      "İSTANBUL i̇stanbul İi",
      "\u212Aelvin 5\u212A Kelvin k\u212A",
      "ΟΔΟΣ οδός ΟΔΟΣΣ Σ. ΣΣ σς",
      "ΑΣ-ΑΣΑ ΣΑ",
      "ﬁle file ﬂow",
      "Éire E\u0301ire éire",
      "ＦＵＬＬ ｗｉｄｔｈ full",
      "Ωmega \u2126mega ωMEGA Ω2",
      "МОСКВА москва Ёлка ёлка",
      "\u212Bngstr\u00F6m \u00C5ngstrom",
      "δΔ ΔΔ-Δ",
      "straße\303 \303\237e \377straße",  // bytes that are not UTF-8 around the letters
      "xx\xE2\x84straße Straße",
  };
  // Tokens include word prefixes such as "tra", "cean" and "co", and forms that differ only in
  // case or look-alike letters, so both true and false answers get checked.
  const char* const tokens[] = {
      "ocean",    "sea",   "surface", "sst",    "2020",    "2020s",  "k",      "5",     "50",   "0",    "istanbul",
      "i̇stanbul", "σοφία", "σοφιας",  "te",     "ete",     "café",   "naïve",  "co",    "co2",  "cean", "heat",
      "end",      "a",     "x",       "straße", "strasse", "ß",      "ße",     "tra",   "i̇",    "i",    "stanbul",
      "kelvin",   "elvin", "5k",      "k5",     "οδος",    "οδοσ",   "οδός",   "οδοσς", "σ",    "ς",    "ασ",
      "ασα",      "σα",    "ﬁle",     "file",   "ﬂ",       "le",     "éire",   "e",     "ire",  "é",    "ｆｕｌｌ",
      "ｗ",       "full",  "ωmega",   "ω",      "mega",    "ω2",     "москва", "мос",   "ёлка", "ё",    "лка",
      "ångström", "å",     "ngstr",   "δδ",     "δ",       "ßtrasse"};
  // scratch is working space reused across starts_a_word calls; normalized is overwritten by each
  // normalize_words call.
  std::string scratch;
  std::string normalized;
  for (const char* text : texts) {
    normalize_words(text, normalized);
    for (const char* token : tokens) {
      // The leading space makes find accept the token only where a word begins, since
      // normalize_words puts a space before every word; " co" still matches " co2", a word start
      // rather than a whole word.
      const std::string prefixed = std::string(" ") + token;
      EXPECT_EQ(starts_a_word(text, prefixed, scratch), normalized.find(prefixed) != std::string::npos)
          << "text \"" << text << "\" token \"" << token << "\"";
    }
  }
}

// Hits come in catalogue order, and position counts every record, including the unmatched "Land",
// so the second hit is at 2.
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

// A query of only stop words, or an empty one, leaves no tokens and so no results, even though
// every title holds those words.
TEST(SearchCatalog, StopWordsOnlyFindNothing) {
  const std::vector<core::Dataset> catalog = {record("The data"), record("Data of the world")};
  EXPECT_TRUE(search_catalog(catalog, "data the", 10).empty());
  EXPECT_TRUE(search_catalog(catalog, "", 10).empty());
}

// Equal scores are ordered by shorter title, then by catalogue order for equal lengths; a limit of
// 2 cuts the list after ranking.
TEST(SearchCatalog, TiesGoToShorterTitleThenCatalogueOrder) {
  const std::vector<core::Dataset> catalog = {
      record("Rivers of Europe, long"),  // 3, longest title
      record("Rivers AAAA"),             // 3
      record("Rivers BBBB"),             // 3, same length as the one before
      record("Lakes", "rivers too"),     // 1
      record("Rivers"),                  // 3, shortest
  };
  EXPECT_EQ(titles(search_catalog(catalog, "rivers", 10)),
            (std::vector<std::string>{"Rivers", "Rivers AAAA", "Rivers BBBB", "Rivers of Europe, long", "Lakes"}));
  EXPECT_EQ(titles(search_catalog(catalog, "rivers", 2)), (std::vector<std::string>{"Rivers", "Rivers AAAA"}));
}

// "Ocean heat content" scores 16, "Heat flux of the ocean" 6, and "Ocean salinity" with heat only
// in its description 3 + 1 = 4; "Unrelated" is no hit.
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
  // Six patterns over 600 records; pattern 5 never matches, which leaves the 500 hits asserted
  // below. Padding of 0 to 6 letters gives equal scores many different title lengths.
  std::vector<core::Dataset> catalog;
  for (int i = 0; i < 600; ++i) {
    const std::string pad(static_cast<std::size_t>(i % 7), 'x');
    switch (i % 6) {
      case 0:
        catalog.push_back(record("coral reef " + pad));
        break;
      case 1:
        catalog.push_back(record("reef coral " + pad));
        break;
      case 2:
        catalog.push_back(record("coral " + pad, "reef survey"));
        break;
      case 3:
        catalog.push_back(record("reefs and corals " + pad));
        break;
      case 4:
        catalog.push_back(record("kelp " + pad, "coral reefs"));
        break;
      default:
        catalog.push_back(record("no match " + pad));
        break;
    }
  }
  std::vector<CatalogHit> all;
  CatalogScan scan = start_catalog_scan(catalog, query_tokens("coral reef"));
  while (auto hit = score_catalog_hits(scan)) all.push_back(*hit);
  ASSERT_EQ(all.size(), 500u);
  // Hits arrive in catalogue order, so a stable sort by hit_before gives the full expected
  // ranking; search_catalog must return exactly its first per_source entries.
  std::stable_sort(all.begin(), all.end(), hit_before);
  for (std::uint64_t per_source : {1u, 10u, 20u, 21u, 100u}) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < per_source; ++i) expected.push_back(all[i].record->title);
    const auto found = search_catalog(catalog, "coral reef", per_source);
    EXPECT_EQ(titles(found), expected) << per_source;
  }
  // Record 0 is "coral reef " with no padding, scoring 16 with the shortest such title; it also
  // comes first in catalogue order among equals such as record 42.
  EXPECT_EQ(search_catalog(catalog, "coral reef", 10).front(), catalog[0]);
}

// The walk written the plain way: both texts normalised afresh for every record, a plain substring
// search, every hit sorted. The search proper must keep exactly its hits, scores and order.
std::vector<core::Dataset> reference_search(const std::vector<core::Dataset>& catalog, std::string_view query,
                                            std::size_t per_source) {
  // A query of only stop words returns before any record is read.
  const std::vector<std::string> tokens = query_tokens(query);
  if (tokens.empty()) return {};
  std::string phrase;
  // phrase has no leading space, so the bonus also applies when the phrase begins inside a word,
  // as "temp" does in "attempts".
  for (const auto& token : tokens) phrase += (phrase.empty() ? "" : " ") + token;
  struct Hit {
    std::uint32_t score;
    std::size_t position;
  };
  std::vector<Hit> hits;
  std::string title;
  std::string description;
  // Both texts are normalised again for each record, and a missing description is treated as
  // empty.
  for (std::size_t position = 0; position < catalog.size(); ++position) {
    normalize_words(catalog[position].title, title);
    normalize_words(catalog[position].description.value_or(""), description);
    std::uint32_t score = 0;
    bool matched = true;
    for (const auto& token : tokens) {
      // A token counts once: a title match wins, the description is looked at only when the title
      // lacks the token, and any token found in neither drops the record.
      if (title.find(" " + token) != std::string::npos) {
        score += 3;
      } else if (description.find(" " + token) != std::string::npos) {
        score += 1;
      } else {
        matched = false;
      }
    }
    if (!matched) continue;
    if (title.find(phrase) != std::string::npos) score += 10;
    hits.push_back({score, position});
  }
  // The stable sort keeps catalogue order among hits with equal score and equal raw title length
  // in bytes.
  std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return catalog[a.position].title.size() < catalog[b.position].title.size();
  });
  std::vector<core::Dataset> kept;
  for (std::size_t i = 0; i < hits.size() && i < per_source; ++i) kept.push_back(catalog[hits[i].position]);
  return kept;
}

// Titles and descriptions from a small vocabulary with accented and Greek words, mixed case, stop
// words, words that start with other words, and many equal lengths, so that ties are common.
std::vector<core::Dataset> generated_catalog(std::uint64_t seed, std::size_t records) {
  static const std::vector<std::string> vocabulary = {
      "ocean",       "Oceanic",  "heat",        "HEATWAVE",   "temp",    "temperature", "attempts",  "sea",
      "seas",        "ice",      "data",        "the",        "of",      "and",         "dataset",   "for",
      "Éire",        "ÉIRE",     "straße",      "STRASSE",    "données", "Überblick",   "überblick", "ΣΟΦΊΑ",
      "σοφία",       "İstanbul", "istanbul",    "año",        "2020",    "2020s",       "x2",        "co2",
      "CO₂",         "naïve",    "東京",        "ocean-heat", "sea_ice", "temp.",       "(heat)",    "STRAẞE",
      "strasse",     "İSTANBUL", "\u212Aelvin", "kelvin",     "ΟΔΟΣ",    "οδός",        "ΣΑ",        "ﬁle",
      "E\u0301ire",  "ＦＵＬＬ", "Ωmega",       "\u2126MEGA", "МОСКВА",  "ёлка",        "région",    "ÉIRE-RÉGION",
      "\xC3\x9F\xC3"};
  // A fixed seed makes each generated catalogue the same from run to run.
  std::mt19937_64 rng(seed);
  const auto text = [&](std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      // About one word gap in six gets a comma, so separators other than a space appear.
      if (i > 0) out += (rng() % 6 == 0) ? ", " : " ";
      out += vocabulary[rng() % vocabulary.size()];
    }
    return out;
  };
  std::vector<core::Dataset> catalog;
  for (std::size_t i = 0; i < records; ++i) {
    core::Dataset d;
    // Titles have 1 to 4 words; three records in four get a description of 0 to 11 words, which
    // may be an empty string.
    d.title = text(1 + rng() % 4);
    d.url = "https://example.org/" + std::to_string(i);
    if (rng() % 4 != 0) d.description = text(rng() % 12);
    catalog.push_back(std::move(d));
  }
  return catalog;
}

TEST(SearchCatalog, SameHitsAndOrderAsThePlainWalk) {
  const char* const queries[] = {
      "ocean heat",   "ocean",       "temp",        "heat ocean",     "ocean ocean",
      "sea ice",      "the data of", "éire",        "ÉIRE straße",    "überblick",
      "σοφία",        "istanbul",    "i̇stanbul",    "año 2020",       "2020",
      "co2",          "東京",        "naïve ocean", "sea_ice",        "oceanic heatwave",
      "nothing here", "s",           "o h",         "2020 2020s x2",  "straße",
      "STRASSE",      "ẞ",           "ß",           "éire région",    "Ωmega",
      "ωmega kelvin", "k",           "οδός",        "οδοσ",           "σα",
      "ﬁle",          "ｆｕｌｌ",    "москва ёлка", "i̇stanbul ocean",
  };
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const std::vector<core::Dataset> catalog = generated_catalog(seed, 3000);
    // kept is built once per catalogue and reused for every query and limit, so anything it
    // retains from one query is in play for the next.
    CatalogWords kept(catalog);
    for (const char* query : queries) {
      for (std::size_t per_source : {1U, 7U, 20U, 21U, 100U}) {
        SCOPED_TRACE(std::string(query) + " seed " + std::to_string(seed) + " per_source " +
                     std::to_string(per_source));
        const auto want = reference_search(catalog, query, per_source);
        EXPECT_EQ(search_catalog(catalog, query, per_source), want);
        // Words kept from the earlier queries must not change the answer.
        EXPECT_EQ(search_catalog(kept, query, per_source), want);
      }
    }
  }
}

// Every character that lowercasing changes, at a word's start, after ASCII letters inside a word,
// before them and in a phrase: what the raw text is found to hold must be exactly what its
// normalised form holds, whichever other characters lowercase to the same letter.
TEST(SearchCatalog, EveryCapitalFoundAsThePlainWalkFindsIt) {
  std::string scratch;
  std::string normalized;
  std::size_t capitals = 0;
  // Walks every code point from U+0080 upward that u_tolower changes; ASCII capitals are covered
  // by the earlier tests.
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (u_tolower(c) == c) continue;
    ++capitals;
    std::string capital;
    core::append_utf8(capital, static_cast<char32_t>(c));
    // Places the capital at a text's start, after ASCII letters inside a word, between other
    // words, and doubled before a hyphen with another after it.
    const std::vector<std::string> texts = {capital + "yz", "ab" + capital + "yz", "q " + capital + "yz w",
                                            "q" + capital + capital + "-" + capital};
    std::vector<core::Dataset> catalog;
    std::vector<std::string> forms;
    for (const auto& text : texts) {
      catalog.push_back(record(text));
      normalize_words(text, normalized);
      forms.push_back(normalized);
    }
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c);
    for (const auto& form : forms) {
      std::string_view words = form;
      // The queries are "yz", the whole normalised form as a phrase, and each of its words that
      // survives drop_stop_words.
      std::vector<std::string> queries = {"yz", form};
      while (auto word = drop_stop_words(words)) queries.push_back(*word);
      for (const auto& query : queries) {
        for (std::size_t t = 0; t < texts.size(); ++t) {
          const std::string prefixed = " " + query;
          EXPECT_EQ(starts_a_word(texts[t], prefixed, scratch), forms[t].find(prefixed) != std::string::npos)
              << texts[t] << " / " << query;
        }
        // The full search over all four texts must give the same records and order as the plain
        // walk.
        EXPECT_EQ(search_catalog(catalog, query, 10), reference_search(catalog, query, 10)) << query;
      }
    }
  }
  // Fails if the loop finds almost nothing, as it would if u_tolower changed few code points.
  EXPECT_GT(capitals, 1000u);
}

// "Ocean" lacks "heat" and has no description to fall back on, so only "Ocean heat" is returned.
TEST(SearchCatalog, RecordWithoutDescriptionNeedsEveryTokenInItsTitle) {
  const std::vector<core::Dataset> catalog = {record("Ocean"), record("Ocean heat")};
  EXPECT_EQ(titles(search_catalog(catalog, "ocean heat", 10)), (std::vector<std::string>{"Ocean heat"}));
}

}  // namespace
}  // namespace quorvane::engine
