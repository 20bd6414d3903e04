#include "engine/merge.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::engine {
namespace {

struct Rec {
  core::Dataset d;
  Rec() {
    d.title = "Untitled record";
    d.url = "https://example.org/record";
  }
  Rec& title(std::string v) { d.title = std::move(v); return *this; }
  Rec& url(std::string v) { d.url = std::move(v); return *this; }
  Rec& doi(std::string v) { d.doi = std::move(v); return *this; }
  Rec& publisher(std::string v) { d.publisher = std::move(v); return *this; }
  Rec& aliases(std::vector<std::string> v) { d.aliases = std::move(v); return *this; }
};

core::Dataset record(const Rec& r) { return r.d; }

core::Dataset at(std::string url, std::string title = "Untitled record") {
  return record(Rec().title(std::move(title)).url(std::move(url)));
}

std::vector<std::string> titles(const std::vector<MergedResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.dataset.title);
  return out;
}

TEST(NormalizeTitle, KeepsLettersAndDigitsSeparatedByOneSpace) {
  struct Case {
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"Sea-Surface Temperature (SST), 2020", "sea surface temperature sst 2020"},
      {"  --Ocean__Heat--  ", "ocean heat"},
      {"", ""},
      {"(), ;", ""},
      // Non-ASCII letters and numbers stay as written, upper case included.
      {"\u00c9missions de CO\u2082", "\u00c9missions de co\u2082"},
      {"\u6570\u636e\u96c6\u3001\u7b2c2\u7248", "\u6570\u636e\u96c6 \u7b2c2\u7248"},
      {"caf\u00e9 \u2014 men\u00fa", "caf\u00e9 men\u00fa"},
      {"bad \xff byte", "bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.title), c.expected) << c.title;
}

TEST(IdentityKeys, FromDoiLinksAliasesAndTitle) {
  struct Case {
    const char* name;
    Rec fields;
    std::vector<std::string> expected;
  };
  const std::string doi_key = "doi:10.1234/abc.5";
  const Case cases[] = {
      // One DOI written three ways gives one key.
      {"bare doi field", Rec().url("ftp://x").doi("10.1234/ABC.5"), {doi_key}},
      {"doi: alias", Rec().url("ftp://x").aliases({"doi:10.1234/ABC.5"}), {doi_key}},
      {"resolver link in upper case", Rec().url("HTTPS://DOI.ORG/10.1234/ABC.5"), {doi_key}},
      {"older resolver host", Rec().url("http://dx.doi.org/10.1234/abc.5/"), {doi_key}},
      {"/doi/ path", Rec().url("https://journal.example.com/doi/10.1234/ABC.5"), {doi_key}},
      {"doi field, link and alias agree", Rec().url("https://doi.org/10.1234/abc.5").doi("10.1234/abc.5").aliases({"10.1234/ABC.5"}), {doi_key}},
      {"resolver link without a DOI is a link", Rec().url("https://doi.org/help"), {"url:doi.org/help"}},
      {"DOI: in upper case is no key", Rec().url("ftp://x").aliases({"DOI:10.1234/abc.5"}), {}},
      {"doi field without a DOI", Rec().url("ftp://x").doi("n/a"), {}},

      // Links: scheme, www., host case, fragment, trailing slashes and utm_ pairs never count.
      {"plain link", Rec().url("https://example.org/data/set?id=3"), {"url:example.org/data/set?id=3"}},
      {"noisy link", Rec().url("http://WWW.Example.ORG/data/set//?utm_source=x&id=3&utm_medium=y#top"),
       {"url:example.org/data/set?id=3"}},
      {"path case and pair order count", Rec().url("https://example.org/Data/Set?b=2&a=1"),
       {"url:example.org/Data/Set?b=2&a=1"}},
      {"empty pairs go", Rec().url("https://example.org/x?&a=1&&utm_=2&"), {"url:example.org/x?a=1"}},
      {"only tracking pairs", Rec().url("https://example.org/x?utm_a=1"), {"url:example.org/x"}},
      {"no path", Rec().url("https://example.org"), {"url:example.org/"}},
      {"no path, final slash", Rec().url("https://example.org/"), {"url:example.org/"}},
      {"query straight after the host", Rec().url("https://example.org?q=1"), {"url:example.org?q=1/"}},
      {"port and user stay in the host", Rec().url("https://User@Example.org:8080/a"),
       {"url:user@example.org:8080/a"}},
      {"non-ASCII host lowered", Rec().url("https://\u00c9COLE.fr/a"), {"url:\u00e9cole.fr/a"}},
      {"surrounding white space", Rec().url(" https://example.org/a \n"), {"url:example.org/a"}},
      {"empty host", Rec().url("https:///a"), {}},
      {"upper-case scheme", Rec().url("HTTPS://example.org/a"), {}},
      {"other scheme", Rec().url("ftp://example.org/a"), {}},
      {"aliases after the url, repeats once",
       Rec().url("https://a.org/1").aliases({"https://b.org/2", "http://www.a.org/1/", "10.1234/ABC.5"}),
       {"url:a.org/1", "url:b.org/2", doi_key}},

      // Title keys need a publisher and 12 bytes of normalised title.
      {"title and publisher",
       Rec().title("Sea-Surface Temperature (SST), 2020").url("ftp://x").publisher("NOAA / NCEI"),
       {"title:sea surface temperature sst 2020|noaa ncei"}},
      {"empty publisher", Rec().title("Abcdefghijkl").url("ftp://x").publisher(""), {"title:abcdefghijkl|"}},
      {"11 bytes", Rec().title("Abc-defghij").url("ftp://x").publisher("P"), {}},
      {"no publisher", Rec().title("Sea-Surface Temperature").url("ftp://x"), {}},
      {"all kinds in order",
       Rec().title("Sea-Surface Temperature").url("https://a.org/1").doi("https://doi.org/10.1234/abc.5").publisher("NOAA"),
       {doi_key, "url:a.org/1", "title:sea surface temperature|noaa"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity_keys(record(c.fields)), c.expected) << c.name;
  }
}

TEST(MergeFields, FillsOnlyMissingDescriptiveFields) {
  core::Dataset kept = at("https://a.org/1", "Kept");
  kept.license = "CC0";
  kept.aliases = {"https://a.org/alias"};
  core::Dataset other = at("https://b.org/2", "Other");
  other.description = "text";
  other.publisher = "P";
  other.doi = "10.1234/x";
  other.license = "CC-BY";
  other.updated = "2024-01-02";
  other.size_bytes = 42;
  other.popularity = 7;
  other.aliases = {"https://b.org/alias"};

  merge_fields(kept, std::move(other));

  core::Dataset expected = at("https://a.org/1", "Kept");
  expected.description = "text";
  expected.publisher = "P";
  expected.doi = "10.1234/x";
  expected.license = "CC0";
  expected.updated = "2024-01-02";
  expected.size_bytes = 42;
  expected.aliases = {"https://a.org/alias"};
  EXPECT_EQ(kept, expected);
}

TEST(MergeResults, OneDoiWrittenThreeWaysIsOneResult) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"datacite", {record(Rec().title("First").url("https://a.org/1").doi("10.1234/ABC.5"))}});
  answers.push_back({"zenodo", {record(Rec().title("Second").url("https://doi.org/10.1234/ABC.5"))}});
  answers.push_back({"figshare", {at("https://c.org/other", "Unrelated"),
                                  record(Rec().title("Third").url("https://c.org/3").aliases({"doi:10.1234/abc.5"}))}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].dataset.title, "First");
  EXPECT_EQ(results[0].dataset.url, "https://a.org/1");
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"datacite", "zenodo", "figshare"}));
  // Summed in source-list order; summed the other way round the last bit differs.
  EXPECT_EQ(results[0].score, 0x1.90b81d3dde27dp-5);
  EXPECT_EQ(results[0].score, (1.0 / 61.0 + 1.0 / 61.0) + 1.0 / 62.0);
  EXPECT_EQ(results[1].dataset.title, "Unrelated");
  EXPECT_EQ(results[1].score, 1.0 / 61.0);
}

TEST(MergeResults, SameLinkWrittenThreeWaysIsOneResult) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://portal.example.org/dataset/sst", "SST")}});
  answers.push_back({"b", {at("http://www.PORTAL.example.org/dataset/sst/?utm_source=b#files", "SST copy")}});
  answers.push_back({"c", {record(Rec().title("SST mirror").url("https://mirror.example.net/sst").aliases({"https://www.portal.example.org/dataset/sst/"}))}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].dataset.title, "SST");
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MergeResults, LinksDifferingInPathCaseOrPairOrderStayApart) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://example.org/Set?x=1&y=2")}});
  answers.push_back({"b", {at("https://example.org/set?x=1&y=2")}});
  answers.push_back({"c", {at("https://example.org/Set?y=2&x=1")}});
  EXPECT_EQ(merge_results(std::move(answers)).size(), 3U);
}

TEST(MergeResults, SameTitleAndPublisherAcrossSources) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {record(Rec().title("Global Ocean Heat Content").url("https://a.org/1").publisher("NOAA"))}});
  answers.push_back({"b", {record(Rec().title("global ocean heat-content").url("https://b.org/2").publisher("noaa"))}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b"}));
}

TEST(MergeResults, TitleAloneNeverJoinsTwoRecordsOfOneSource) {
  Rec same;
  same.title("Global Ocean Heat Content").publisher("NOAA");
  Rec first = same;
  first.url("https://a.org/1");
  Rec second = same;
  second.url("https://a.org/2");
  Rec third = same;
  third.url("https://b.org/3");
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {record(first), record(second)}});
  answers.push_back({"b", {record(third)}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 2U);
  // The title key points at the later record of source a, so source b joins that one.
  EXPECT_EQ(results[0].dataset.url, "https://a.org/2");
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(results[1].dataset.url, "https://a.org/1");
  EXPECT_EQ(results[1].sources, (std::vector<std::string>{"a"}));
}

TEST(MergeResults, JoinsTransitivelyIntoTheOldestGroup) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"s1", {record(Rec().title("A").url("https://a.org/a").doi("10.1234/x"))}});
  answers.push_back({"s2", {at("https://b.org/b", "B")}});
  core::Dataset c = record(Rec().title("C").url("https://b.org/b/").doi("10.1234/X"));
  c.description = "from C";
  answers.push_back({"s3", {std::move(c)}});
  // B's link now points at A's group too, so a later record with it lands there as well.
  answers.push_back({"s4", {at("http://www.b.org/b", "D")}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].dataset.title, "A");
  EXPECT_EQ(results[0].dataset.url, "https://a.org/a");
  EXPECT_EQ(results[0].dataset.description, "from C");
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
}

TEST(MergeResults, SourceCountedOnceWithItsBestPosition) {
  {
    std::vector<SourceDatasets> answers;
    answers.push_back({"a", {at("https://x.org/0"), at("https://x.org/1"), at("https://d.org/dup"), at("https://x.org/3"),
                             at("https://x.org/4"), at("https://x.org/5"), at("https://x.org/6"), at("https://d.org/dup/")}});
    const auto results = merge_results(std::move(answers));
    ASSERT_EQ(results.size(), 7U);
    const auto dup = std::find_if(results.begin(), results.end(),
                                  [](const MergedResult& r) { return r.dataset.url == "https://d.org/dup"; });
    ASSERT_NE(dup, results.end());
    EXPECT_EQ(dup->sources, (std::vector<std::string>{"a"}));
    EXPECT_EQ(dup->score, 1.0 / 63.0);
  }
  {
    // An absorbed group brings source b at position 0; b's later record keeps that position.
    std::vector<SourceDatasets> answers;
    answers.push_back({"a", {record(Rec().url("https://a.org/1").doi("10.1234/x"))}});
    answers.push_back({"b", {at("https://b.org/1"), at("https://b.org/2"),
                             record(Rec().url("https://b.org/1").doi("10.1234/x"))}});
    const auto results = merge_results(std::move(answers));
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(results[0].score, 1.0 / 61.0 + 1.0 / 61.0);
  }
}

TEST(MergeResults, PriorIsReciprocalRankFusion) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://x.org/shared")}});
  answers.push_back({"b", {at("https://b.org/0"), at("https://b.org/1"), at("https://b.org/2"), at("https://b.org/3"),
                           at("https://x.org/shared")}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 5U);
  EXPECT_EQ(results[0].dataset.url, "https://x.org/shared");
  EXPECT_EQ(results[0].score, 1.0 / 61.0 + 1.0 / 65.0);
  EXPECT_EQ(results[0].score, 0x1.04536afbeeb26p-5);
}

TEST(MergeResults, OrderedByPriorThenSourcesThenFirstSeen) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://a.org/0", "a0"), at("https://a.org/1", "a1")}});
  answers.push_back({"b", {at("https://b.org/0", "b0"), at("https://a.org/1", "a1 again")}});
  answers.push_back({"c", {at("https://c.org/0", "c0")}});
  const auto results = merge_results(std::move(answers));
  EXPECT_EQ(titles(results), (std::vector<std::string>{"a1", "a0", "b0", "c0"}));
}

TEST(MergeResults, MissingPopularityStaysMissing) {
  core::Dataset popular = at("https://x.org/1", "Copy");
  popular.popularity = 99;
  popular.aliases = {"https://alias.org/1"};
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://x.org/1", "Kept")}});
  answers.push_back({"b", {std::move(popular)}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].dataset.popularity, std::nullopt);
  EXPECT_TRUE(results[0].dataset.aliases.empty());
}

TEST(MergeResults, NothingInNothingOut) {
  EXPECT_TRUE(merge_results({}).empty());
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {}});
  EXPECT_TRUE(merge_results(std::move(answers)).empty());
}

// Not a timing benchmark: a bound loose enough for sanitizer builds, tight enough to catch work
// that grows with the square of the record count.
TEST(MergeResults, TwentyThousandRecordsMergeQuickly) {
  constexpr int sources = 40;
  constexpr int per_source = 500;
  std::vector<SourceDatasets> answers;
  for (int s = 0; s < sources; ++s) {
    SourceDatasets answer{"source" + std::to_string(s), {}};
    for (int i = 0; i < per_source; ++i) {
      // Every dataset is returned by four sources, under a link, a DOI or a title.
      const int id = (s / 4) * per_source + i;
      core::Dataset d = at("https://portal" + std::to_string(s % 4) + ".org/set/" + std::to_string(id),
                           "Dataset number " + std::to_string(id));
      d.publisher = "Publisher";
      d.doi = "10.1234/set." + std::to_string(id);
      d.aliases = {"https://www.portal" + std::to_string((s + 1) % 4) + ".org/set/" + std::to_string(id) + "/"};
      answer.datasets.push_back(std::move(d));
    }
    answers.push_back(std::move(answer));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto results = merge_results(std::move(answers));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(results.size(), static_cast<std::size_t>(sources / 4 * per_source));
  EXPECT_EQ(results[0].sources.size(), 4U);
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
}  // namespace quorvane::engine
