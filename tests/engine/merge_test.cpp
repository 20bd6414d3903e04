/*
 * Checks how dataset records from several sources are grouped into merged results. Records are
 * grouped by identity keys drawn from DOIs, normalised links, and title plus publisher; duplicates
 * fill each other's blank fields, and each group is scored by summing 1/(position + 61) over its
 * sources. Small builders (Rec, record, at) make records with a default title and link, and table
 * tests pin the exact output of normalize_title and identity_keys. merge_results is then compared
 * with reference_merge, a plain fold, on seeded random inputs and on a chain fed backwards; scores
 * must match bit for bit. Further cases shrink the key index through KeyIndexShape and time a
 * merge of twenty thousand records.
 */
#include "engine/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/rank.h"
#include "support/forked_child.h"

namespace quorvane::engine {
namespace {

// Builder around one Dataset whose title and link are always set, so every record passes
// identity_keys with at least a link. Each setter returns *this for chaining, and a Rec copied by
// value can be varied without touching the original, as TitleAloneNeverJoinsTwoRecordsOfOneSource
// does.
struct Rec {
  core::Dataset d;
  Rec() {
    d.title = "Untitled record";
    d.url = "https://example.org/record";
  }
  Rec& title(std::string v) {
    d.title = std::move(v);
    return *this;
  }
  Rec& url(std::string v) {
    d.url = std::move(v);
    return *this;
  }
  Rec& doi(std::string v) {
    d.doi = std::move(v);
    return *this;
  }
  Rec& publisher(std::string v) {
    d.publisher = std::move(v);
    return *this;
  }
  Rec& aliases(std::vector<std::string> v) {
    d.aliases = std::move(v);
    return *this;
  }
};

// Returns a copy of the built dataset, so one Rec can stamp out several records.
core::Dataset record(const Rec& r) { return r.d; }

// The default title comes with no publisher, so records made here never get a title key and group
// only through their link.
core::Dataset at(std::string url, std::string title = "Untitled record") {
  return record(Rec().title(std::move(title)).url(std::move(url)));
}

// Reduces results to their titles so a whole ranking can be compared in one EXPECT_EQ.
std::vector<std::string> titles(const std::vector<MergedResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.dataset.title);
  return out;
}

// The cases show that punctuation, dashes and underscores act as separators, runs of them collapse
// to one space, ends are trimmed, and ASCII letters are lowered. An invalid byte such as \xff is
// dropped like a separator.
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
  // Streaming the input title after the check names the failing row.
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.title), c.expected) << c.title;
}

TEST(IdentityKeys, FromDoiLinksAliasesAndTitle) {
  struct Case {
    const char* name;
    Rec fields;
    std::vector<std::string> expected;
  };
  // Every DOI form below lowers to this one text, so DOIs compare without case. The "doi:" prefix
  // itself must be lower case to count, as the "DOI: in upper case" row shows.
  const std::string doi_key = "doi:10.1234/abc.5";
  // Key texts are "doi:" plus the lowered DOI, "url:" plus a link with its host lowered and its
  // noise removed, and "title:" plus the normalised title, "|", and the normalised publisher. For
  // example, "NOAA / NCEI" becomes "noaa ncei".
  const Case cases[] = {
      // One DOI written three ways gives one key.
      {"bare doi field", Rec().url("ftp://x").doi("10.1234/ABC.5"), {doi_key}},
      {"doi: alias", Rec().url("ftp://x").aliases({"doi:10.1234/ABC.5"}), {doi_key}},
      {"resolver link in upper case", Rec().url("HTTPS://DOI.ORG/10.1234/ABC.5"), {doi_key}},
      {"older resolver host", Rec().url("http://dx.doi.org/10.1234/abc.5/"), {doi_key}},
      {"/doi/ path", Rec().url("https://journal.example.com/doi/10.1234/ABC.5"), {doi_key}},
      {"/DoI/ path", Rec().url("https://journal.example.com/DoI/10.1234/ABC.5"), {doi_key}},
      {"doi field, link and alias agree",
       Rec().url("https://doi.org/10.1234/abc.5").doi("10.1234/abc.5").aliases({"10.1234/ABC.5"}),
       {doi_key}},
      {"resolver link without a DOI is a link", Rec().url("https://doi.org/help"), {"url:doi.org/help"}},
      {"DOI: in upper case is no key", Rec().url("ftp://x").aliases({"DOI:10.1234/abc.5"}), {}},
      {"doi field without a DOI", Rec().url("ftp://x").doi("n/a"), {}},

      // Links: scheme, www., host case, fragment, trailing slashes and utm_ pairs never count.
      {"plain link", Rec().url("https://example.org/data/set?id=3"), {"url:example.org/data/set?id=3"}},
      {"noisy link",
       Rec().url("http://WWW.Example.ORG/data/set//?utm_source=x&id=3&utm_medium=y#top"),
       {"url:example.org/data/set?id=3"}},
      {"path case and pair order count",
       Rec().url("https://example.org/Data/Set?b=2&a=1"),
       {"url:example.org/Data/Set?b=2&a=1"}},
      {"empty pairs go", Rec().url("https://example.org/x?&a=1&&utm_=2&"), {"url:example.org/x?a=1"}},
      {"only tracking pairs", Rec().url("https://example.org/x?utm_a=1"), {"url:example.org/x"}},
      {"no path", Rec().url("https://example.org"), {"url:example.org/"}},
      {"no path, final slash", Rec().url("https://example.org/"), {"url:example.org/"}},
      {"query straight after the host", Rec().url("https://example.org?q=1"), {"url:example.org?q=1/"}},
      {"port and user stay in the host", Rec().url("https://User@Example.org:8080/a"), {"url:user@example.org:8080/a"}},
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
       Rec()
           .title("Sea-Surface Temperature")
           .url("https://a.org/1")
           .doi("https://doi.org/10.1234/abc.5")
           .publisher("NOAA"),
       {doi_key, "url:a.org/1", "title:sea surface temperature|noaa"}},
  };
  for (const auto& c : cases) {
    // Comparing whole vectors checks order as well as content, which pins DOI first, then the
    // link, then aliases, then the title, with repeats dropped.
    EXPECT_EQ(identity_keys(record(c.fields)), c.expected) << c.name;
  }
}

// merge_fields leaves every field that kept already has, even one that differs (license CC0
// against CC-BY).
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

  // other is moved in and is not looked at afterwards.
  merge_fields(kept, std::move(other));

  // Description, publisher, DOI, update date and size come across because kept lacked them.
  // Popularity does not come across even though kept had none, and other's aliases are not added
  // to kept's.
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
  // Unrelated is figshare's first record, so Third sits at position 1 and adds 1/62 where the
  // others add 1/61.
  answers.push_back({"figshare",
                     {at("https://c.org/other", "Unrelated"),
                      record(Rec().title("Third").url("https://c.org/3").aliases({"doi:10.1234/abc.5"}))}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].dataset.title, "First");
  EXPECT_EQ(results[0].dataset.url, "https://a.org/1");
  // Sources are listed in the order they first joined the group, not by score.
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"datacite", "zenodo", "figshare"}));
  // Summed in source-list order; summed the other way round the last bit differs.
  EXPECT_EQ(results[0].score, 0x1.90b81d3dde27dp-5);
  // Written as a sum to show the grouping of the additions: the two 1/61 terms first, then
  // figshare's 1/62.
  EXPECT_EQ(results[0].score, (1.0 / 61.0 + 1.0 / 61.0) + 1.0 / 62.0);
  EXPECT_EQ(results[1].dataset.title, "Unrelated");
  // A result with one source at position 0 scores exactly 1/61.
  EXPECT_EQ(results[1].score, 1.0 / 61.0);
}

TEST(MergeResults, SameLinkWrittenThreeWaysIsOneResult) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://portal.example.org/dataset/sst", "SST")}});
  answers.push_back({"b", {at("http://www.PORTAL.example.org/dataset/sst/?utm_source=b#files", "SST copy")}});
  answers.push_back({"c",
                     {record(Rec()
                                 .title("SST mirror")
                                 .url("https://mirror.example.net/sst")
                                 .aliases({"https://www.portal.example.org/dataset/sst/"}))}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 1U);
  // The group keeps the title and link of its first record; later records only fill blanks.
  EXPECT_EQ(results[0].dataset.title, "SST");
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MergeResults, LinksDifferingInPathCaseOrPairOrderStayApart) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://example.org/Set?x=1&y=2")}});
  answers.push_back({"b", {at("https://example.org/set?x=1&y=2")}});
  answers.push_back({"c", {at("https://example.org/Set?y=2&x=1")}});
  // Path case and the order of query pairs are part of the link key, so none of these three join.
  EXPECT_EQ(merge_results(std::move(answers)).size(), 3U);
}

TEST(MergeResults, SameTitleAndPublisherAcrossSources) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {record(Rec().title("Global Ocean Heat Content").url("https://a.org/1").publisher("NOAA"))}});
  // Title and publisher both pass through normalisation, so case and the hyphen in "heat-content"
  // make no difference.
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
  // The first record of source a stays alone with 1/61, below the joined group's 1/62 + 1/61.
  EXPECT_EQ(results[1].dataset.url, "https://a.org/1");
  EXPECT_EQ(results[1].sources, (std::vector<std::string>{"a"}));
}

TEST(MergeResults, JoinsTransitivelyIntoTheOldestGroup) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"s1", {record(Rec().title("A").url("https://a.org/a").doi("10.1234/x"))}});
  answers.push_back({"s2", {at("https://b.org/b", "B")}});
  // C shares B's link once the trailing slash is dropped, and A's DOI once it is lowered. Its
  // record therefore finds two older groups, and B's group is absorbed into A's, the older one.
  core::Dataset c = record(Rec().title("C").url("https://b.org/b/").doi("10.1234/X"));
  c.description = "from C";
  answers.push_back({"s3", {std::move(c)}});
  // B's link now points at A's group too, so a later record with it lands there as well.
  answers.push_back({"s4", {at("http://www.b.org/b", "D")}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].dataset.title, "A");
  EXPECT_EQ(results[0].dataset.url, "https://a.org/a");
  // A had no description, so C's fills it, even though C arrived after the absorption.
  EXPECT_EQ(results[0].dataset.description, "from C");
  // s2 comes in with B's absorbed group before s3 itself is added; s4 follows through the
  // re-pointed link key.
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
}

TEST(MergeResults, SourceCountedOnceWithItsBestPosition) {
  {
    std::vector<SourceDatasets> answers;
    answers.push_back(
        {"a",
         {at("https://x.org/0"), at("https://x.org/1"), at("https://d.org/dup"), at("https://x.org/3"),
          at("https://x.org/4"), at("https://x.org/5"), at("https://x.org/6"), at("https://d.org/dup/")}});
    const auto results = merge_results(std::move(answers));
    ASSERT_EQ(results.size(), 7U);
    const auto dup = std::find_if(results.begin(), results.end(),
                                  [](const MergedResult& r) { return r.dataset.url == "https://d.org/dup"; });
    ASSERT_NE(dup, results.end());
    EXPECT_EQ(dup->sources, (std::vector<std::string>{"a"}));
    // The source counts once at its better position: 1/(2 + 61).
    EXPECT_EQ(dup->score, 1.0 / 63.0);
  }
  {
    // An absorbed group brings source b at position 0; b's later record keeps that position.
    std::vector<SourceDatasets> answers;
    answers.push_back({"a", {record(Rec().url("https://a.org/1").doi("10.1234/x"))}});
    answers.push_back(
        {"b", {at("https://b.org/1"), at("https://b.org/2"), record(Rec().url("https://b.org/1").doi("10.1234/x"))}});
    const auto results = merge_results(std::move(answers));
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b"}));
    // b's absorbed position 0 beats its new position 2, so b adds 1/61, not 1/63.
    EXPECT_EQ(results[0].score, 1.0 / 61.0 + 1.0 / 61.0);
  }
}

TEST(MergeResults, PriorIsReciprocalRankFusion) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://x.org/shared")}});
  answers.push_back({"b",
                     {at("https://b.org/0"), at("https://b.org/1"), at("https://b.org/2"), at("https://b.org/3"),
                      at("https://x.org/shared")}});
  const auto results = merge_results(std::move(answers));
  ASSERT_EQ(results.size(), 5U);
  EXPECT_EQ(results[0].dataset.url, "https://x.org/shared");
  // Positions 0 and 4 add 1/61 and 1/65.
  EXPECT_EQ(results[0].score, 1.0 / 61.0 + 1.0 / 65.0);
  EXPECT_EQ(results[0].score, 0x1.04536afbeeb26p-5);
}

TEST(MergeResults, OrderedByPriorThenSourcesThenFirstSeen) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {at("https://a.org/0", "a0"), at("https://a.org/1", "a1")}});
  answers.push_back({"b", {at("https://b.org/0", "b0"), at("https://a.org/1", "a1 again")}});
  answers.push_back({"c", {at("https://c.org/0", "c0")}});
  const auto results = merge_results(std::move(answers));
  // a1 leads with 1/62 + 1/62. The three single records tie at 1/61 with one source each and keep
  // the order in which they were first seen.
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
  // Kept had no popularity, and the copy's 99 is not carried over.
  EXPECT_EQ(results[0].dataset.popularity, std::nullopt);
  // The copy's alias is not merged into the kept record either.
  EXPECT_TRUE(results[0].dataset.aliases.empty());
}

TEST(MergeResults, NothingInNothingOut) {
  // An empty input and a source with no records both give no results.
  EXPECT_TRUE(merge_results({}).empty());
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {}});
  EXPECT_TRUE(merge_results(std::move(answers)).empty());
}

// The fold written the plain way: every key list searched linearly, every absorbed key re-pointed
// one by one. Slow, but easy to check line by line; the real fold must give the same results.
std::vector<MergedResult> reference_merge(std::vector<SourceDatasets> answers) {
  // One group as the plain fold sees it: the merged record, each source with its smallest
  // position, every key ever pointed at the group, and alive, which turns false once the group is
  // absorbed.
  struct Group {
    core::Dataset dataset;
    std::vector<std::pair<std::string, std::uint64_t>> sources;
    std::vector<std::string> keys;
    bool alive = true;
  };
  std::vector<Group> groups;
  // Maps each key text to the index of the group it currently points at.
  std::unordered_map<std::string, std::size_t> index;
  const auto holds_source = [](const Group& g, const std::string& source) {
    return std::any_of(g.sources.begin(), g.sources.end(), [&](const auto& s) { return s.first == source; });
  };
  // Adds a source once; a repeat keeps the smaller of the two positions.
  const auto add_source = [](Group& g, const std::string& source, std::uint64_t position) {
    for (auto& s : g.sources) {
      if (s.first == source) {
        s.second = std::min(s.second, position);
        return;
      }
    }
    g.sources.emplace_back(source, position);
  };
  const auto add_key = [](Group& g, const std::string& key) {
    if (std::find(g.keys.begin(), g.keys.end(), key) == g.keys.end()) g.keys.push_back(key);
  };
  for (SourceDatasets& answer : answers) {
    for (std::size_t position = 0; position < answer.datasets.size(); ++position) {
      // answers is taken by value, so moving records out leaves the caller's vector intact; the
      // comparison tests rely on this when they pass answers here before moving it into
      // merge_results.
      core::Dataset record = std::move(answer.datasets[position]);
      const std::vector<std::string> keys = identity_keys(record);
      std::vector<std::size_t> found;
      for (const std::string& key : keys) {
        const auto it = index.find(key);
        if (it == index.end()) continue;
        // A title key never joins a group that already holds this source; DOI and link keys have
        // no such check.
        if (key.starts_with("title:") && holds_source(groups[it->second], answer.source)) continue;
        if (std::find(found.begin(), found.end(), it->second) == found.end()) found.push_back(it->second);
      }
      // Groups are appended in creation order, so after sorting found.front() is the oldest
      // matching group.
      std::sort(found.begin(), found.end());
      if (found.empty()) {
        // Every key is pointed at the new group, including any title key skipped above. That is
        // why a later source's title match lands on the newest record with that title.
        for (const std::string& key : keys) index[key] = groups.size();
        groups.push_back(Group{std::move(record), {{answer.source, position}}, keys});
        continue;
      }
      const std::size_t target = found.front();
      // Groups are absorbed in ascending index order. Because merge_fields only fills blanks,
      // values from older groups win over those from younger ones.
      for (std::size_t i = 1; i < found.size(); ++i) {
        Group& other = groups[found[i]];
        other.alive = false;
        // Re-pointing every key of the absorbed group keeps later lookups from reaching a dead
        // group.
        for (const std::string& key : other.keys) index[key] = target;
        for (const auto& s : other.sources) add_source(groups[target], s.first, s.second);
        merge_fields(groups[target].dataset, std::move(other.dataset));
        for (const std::string& key : other.keys) add_key(groups[target], key);
      }
      add_source(groups[target], answer.source, position);
      // The new record is merged last, so its fields fill only what no older record had.
      merge_fields(groups[target].dataset, std::move(record));
      for (const std::string& key : keys) {
        add_key(groups[target], key);
        index[key] = target;
      }
    }
  }
  std::vector<MergedResult> results;
  for (Group& g : groups) {
    if (!g.alive) continue;
    MergedResult result{std::move(g.dataset), {}, 0.0};
    for (const auto& s : g.sources) {
      result.sources.push_back(s.first);
      // Reciprocal rank over 1-based ranks plus 60: position 0 adds 1/61 and position 4 adds 1/65.
      // Summing in the order sources joined fixes the last bit of the score.
      result.score += 1.0 / (static_cast<double>(s.second) + 61.0);
    }
    results.push_back(std::move(result));
  }
  // Ordering comes from rank_results, so this fold models only grouping, fields, sources and
  // scores.
  return rank_results(std::move(results));
}

// Records drawn from small pools of DOIs, links and titles, so that keys are shared in chains
// (A with B, B with C ...), groups are joined long after they were made, and one source repeats
// a title under different links.
std::vector<SourceDatasets> shared_key_answers(std::uint64_t seed, int sources, int per_source, int pool) {
  // A fixed seed makes each case repeatable, so a failing seed can be rerun alone.
  std::mt19937_64 rng(seed);
  // Returns a value in [0, n).
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  // Each call draws a fresh number from the pool. The four forms are a plain link, the same link
  // with noise, a DOI resolver link, and a bare DOI, so links and DOIs overlap between records.
  const auto link = [&](int n) {
    const std::string tail = std::to_string(pick(pool));
    switch (n % 4) {
      case 0:
        return "https://portal.example.org/set/" + tail;
      case 1:
        return "http://WWW.Portal.example.org/set/" + tail + "/#top";
      case 2:
        return "https://doi.org/10.5555/SET." + tail;
      default:
        return "10.5555/set." + tail;
    }
  };
  std::vector<SourceDatasets> answers;
  for (int s = 0; s < sources; ++s) {
    // Sources that found nothing sit between the others; the fold walks past them.
    if (pick(4) == 0) answers.push_back({"source" + std::to_string(pick(sources + 2)), {}});
    SourceDatasets answer{"source" + std::to_string(pick(sources + 2)), {}};
    for (int i = 0; i < per_source; ++i) {
      core::Dataset d;
      // Titles come from a pool half the size, so titles repeat more often than links. They become
      // keys only when a publisher is drawn.
      d.title = "Shared survey of things number " + std::to_string(pick(pool / 2 + 1));
      d.url = link(pick(4));
      if (pick(3) == 0) d.doi = "10.5555/set." + std::to_string(pick(pool));
      if (pick(2) == 0) d.publisher = pick(2) == 0 ? "Agency" : "Institute";
      // Zero to two aliases, each with a fresh link, chain records to ones drawn elsewhere.
      for (int a = pick(3); a > 0; --a) d.aliases.push_back(link(pick(4)));
      if (pick(2) == 0) d.description = "description " + std::to_string(s) + "." + std::to_string(i);
      if (pick(3) == 0) d.license = "license " + std::to_string(s);
      if (pick(4) == 0) d.updated = "2024-0" + std::to_string(1 + pick(9));
      if (pick(4) == 0) d.size_bytes = static_cast<std::uint64_t>(pick(1000));
      if (pick(4) == 0) d.popularity = static_cast<std::uint64_t>(pick(1000));
      answer.datasets.push_back(std::move(d));
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

// Scores are compared with exact equality, so both folds must add the same terms in the same
// order.
void expect_same_results(const std::vector<MergedResult>& got, const std::vector<MergedResult>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].dataset, want[i].dataset);
    EXPECT_EQ(got[i].sources, want[i].sources);
    EXPECT_EQ(got[i].score, want[i].score);
  }
}

TEST(MergeResults, SameGroupsAndFieldsAsThePlainFold) {
  struct Case {
    const char* what;
    int sources, per_source, pool, seeds;
  };
  const Case cases[] = {
      {"few records, many joins between older groups", 4, 8, 10, 400},
      {"one source repeating titles under new links", 1, 30, 12, 100},
      {"many sources, sparse sharing", 12, 20, 200, 40},
      {"thousands of records in long chains of shared keys", 8, 500, 1500, 3},
      {"tens of thousands of records, most of them distinct", 40, 1000, 400000, 1},
  };
  for (const Case& c : cases) {
    for (int seed = 0; seed < c.seeds; ++seed) {
      SCOPED_TRACE(std::string(c.what) + " seed " + std::to_string(seed));
      auto answers = shared_key_answers(static_cast<std::uint64_t>(seed), c.sources, c.per_source, c.pool);
      // answers is copied into reference_merge here, then moved into merge_results.
      const auto want = reference_merge(answers);
      expect_same_results(merge_results(std::move(answers)), want);
      // Stops at the first failing seed so one fault does not flood the log with hundreds of
      // traces.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every record links its own new DOI to the previous record's, and the chain is fed backwards in
// blocks, so large groups keep being absorbed into older, smaller ones.
std::vector<SourceDatasets> chain_answers(int records, int block) {
  std::vector<SourceDatasets> answers;
  // The last block comes first: start runs from records - block down to 0 in steps of block.
  for (int start = records - block; start >= 0; start -= block) {
    // start % 7 repeats names across blocks, so one source appears in many answers.
    SourceDatasets answer{"source" + std::to_string(start % 7), {}};
    for (int i = start; i < start + block; ++i) {
      core::Dataset d = at("https://example.org/set/" + std::to_string(i), "Chain link " + std::to_string(i));
      d.doi = "10.5555/link." + std::to_string(i);
      // The alias is the next record's DOI in resolver form. Within a block each record joins the
      // previous one, and the block's last record reaches the first record of the block fed just
      // before it.
      d.aliases = {"https://doi.org/10.5555/link." + std::to_string(i + 1)};
      // Licenses on a few records test which one survives the repeated absorptions.
      if (i % 97 == 0) d.license = "license of " + std::to_string(i);
      answer.datasets.push_back(std::move(d));
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

TEST(MergeResults, ChainsOfSharedKeysEndInTheOldestGroup) {
  constexpr int records = 6000;
  constexpr int block = 50;
  std::vector<SourceDatasets> answers = chain_answers(records, block);
  const auto want = reference_merge(answers);
  const auto got = merge_results(std::move(answers));
  ASSERT_EQ(got.size(), 1U);
  // The first record fed, number records - block, founds the group everything ends in, and its
  // title stays.
  EXPECT_EQ(got[0].dataset.title, "Chain link " + std::to_string(records - block));
  expect_same_results(got, want);
}

// The key index started with a few slots and hashes cut to a few bits: different keys meet in one
// slot, often with the same hash, so lookups must compare the key texts (written again from the
// older records), and the index grows many times while groups are being joined.
TEST(MergeResults, KeysMeetingInOneSlotAreToldApartByTheirText) {
  struct Case {
    const char* what;
    KeyIndexShape shape;
    int sources, per_source, pool, seeds;
  };
  const Case cases[] = {
      {"every key the same hash", {4, 0}, 4, 8, 10, 60},
      {"one source repeating titles, every key the same hash", {4, 0}, 1, 30, 12, 30},
      {"two bits of hash, growing from four slots", {4, 0x3}, 12, 20, 200, 8},
      {"hashes differing only in the half kept beside the key", {8, 0xFFFFFFFF00000000ULL}, 8, 40, 100, 8},
      {"hashes differing only in the half that picks the slot", {0, 0xFF}, 8, 60, 300, 4},
  };
  for (const Case& c : cases) {
    for (int seed = 0; seed < c.seeds; ++seed) {
      SCOPED_TRACE(std::string(c.what) + " seed " + std::to_string(seed));
      auto answers = shared_key_answers(static_cast<std::uint64_t>(seed), c.sources, c.per_source, c.pool);
      const auto want = reference_merge(answers);
      // reference_merge uses std::unordered_map and ignores the shape, so any difference here
      // comes from the shaped index alone.
      expect_same_results(merge_results(std::move(answers), c.shape), want);
      if (::testing::Test::HasFailure()) return;
    }
  }
  {
    SCOPED_TRACE("a chain joined backwards, few hash bits");
    auto answers = chain_answers(600, 25);
    const auto want = reference_merge(answers);
    // A chain absorbs into older groups again and again, re-pointing many keys while the small
    // index keeps growing.
    const auto got = merge_results(std::move(answers), KeyIndexShape{4, 0xF});
    ASSERT_EQ(got.size(), 1U);
    expect_same_results(got, want);
  }
}

// One DOI reached through the DOI field, a resolver link, an older resolver host in an alias and
// a bare "doi:" alias: one key from four kinds of text, compared as text when all hashes are one.
TEST(MergeResults, OneKeyFromDifferentFieldsUnderOneHash) {
  std::vector<SourceDatasets> answers;
  answers.push_back({"a", {record(Rec().url("https://a.org/1").doi("10.1234/ABC"))}});
  answers.push_back({"b", {record(Rec().url("https://doi.org/10.1234/abc"))}});
  answers.push_back({"c", {record(Rec().url("https://c.org/3").aliases({"http://dx.doi.org/10.1234/ABC"}))}});
  answers.push_back({"d", {record(Rec().url("https://d.org/4").aliases({"https://c.org/x", "doi:10.1234/abc"}))}});
  // The DOI abd differs from abc, so e must stay apart even though every key shares one hash.
  answers.push_back({"e", {record(Rec().url("https://e.org/5").doi("10.1234/abd"))}});
  // A score of 4/61 puts the four-source group first.
  const auto results = merge_results(std::move(answers), KeyIndexShape{2, 0});
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].sources, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(results[0].dataset.url, "https://a.org/1");
  EXPECT_EQ(results[1].sources, (std::vector<std::string>{"e"}));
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
      // Each source's link host differs from those of the three sources sharing its ids.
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
  // Ids repeat in runs of four sources: 40 / 4 * 500 gives 5000 results.
  EXPECT_EQ(results.size(), static_cast<std::size_t>(sources / 4 * per_source));
  EXPECT_EQ(results[0].sources.size(), 4U);
  // A steady clock is used so that wall-clock changes cannot distort the bound.
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
}  // namespace quorvane::engine
