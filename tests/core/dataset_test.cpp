/*
 * Tests the rules that turn raw dataset records into kept ones. new_dataset cleans markup and
 * entities from a title and trims the link. finish_dataset drops a record whose title or link is
 * unusable and strips controls from its other texts. recheck_stored_dataset adds further rules for
 * records read back from a cache, including removing invisible characters. Most tests build
 * records with record, which bypasses new_dataset, so raw texts reach the checked function
 * unchanged.
 */
#include "core/dataset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text.h"

namespace quorvane::core {
namespace {

Dataset record(std::string title, std::string url) {
  Dataset dataset;
  dataset.title = std::move(title);
  dataset.url = std::move(url);
  return dataset;
}

TEST(NewDataset, CleansTitleAndTrimsLink) {
  // The nbsp entity becomes an ordinary space and the tags are dropped; the trailing space is
  // trimmed, leaving "Ocean data". The link loses surrounding spaces, tabs and line feeds but
  // keeps its query.
  const Dataset dataset = new_dataset("<b>Ocean&nbsp;data</b> ", " \t https://example.org/a?b=c \n");
  EXPECT_EQ(dataset.title, "Ocean data");
  EXPECT_EQ(dataset.url, "https://example.org/a?b=c");
  EXPECT_EQ(dataset, record("Ocean data", "https://example.org/a?b=c"));
}

TEST(NewDataset, IllFormedLinkBytesAreReplaced) {
  // An ill-formed byte in the link is replaced rather than kept.
  EXPECT_EQ(new_dataset("t", "https://x.org/\xFF").url, "https://x.org/\xEF\xBF\xBD");
}

TEST(FinishDataset, DropsRecordsWithoutReadableTitle) {
  // Each title here has nothing readable left once markup, white space and the bytes of the fourth
  // entry are removed, so finish_dataset yields nothing.
  for (const char* title : {"", "<br/>", "   ", "\xE2\x80\x8B\xE2\x80\x8E", "<p></p>\t"}) {
    EXPECT_FALSE(finish_dataset(new_dataset(title, "https://example.org"))) << title;
  }
}

// Records read back from a cache file never passed new_dataset, so their titles are checked here too.
TEST(FinishDataset, TitlesSetDirectlyLoseTheirControls) {
  struct Case {
    const char* title;
    std::optional<std::string> expected;
  };
  // A control becomes a space rather than vanishing, so only the first control byte goes and the
  // "[31m" after it stays. A title made only of controls or white space is dropped.
  const Case cases[] = {
      {"Plain title", "Plain title"}, {"Red\x1b[31m alert", "Red [31m alert"},
      {"two\nlines", "two lines"},    {"\x07\x1b", std::nullopt},
      {" \t", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto finished = finish_dataset(record(c.title, "https://example.org"));
    EXPECT_EQ(finished ? std::optional(finished->title) : std::nullopt, c.expected) << c.title;
  }
}

TEST(FinishDataset, AcceptsOnlyUsableWebLinks) {
  const struct {
    std::string url;
    bool survives;
  } cases[] = {
      {"https://example.org/x", true},
      {"http://example.org", true},
      {"http", true},
      {"httpx:whatever", true},
      {"https://example.org/\xE2\x80\x8B", true},  // zero-width space
      {"https://example.org/\xEF\xBB\xBF", true},  // byte-order mark
      {"", false},
      {"htt", false},
      {"HTTPS://example.org", false},
      {"Http://example.org", false},
      {"ftp://example.org", false},
      {"/relative/path", false},
      {"example.org", false},
      {"https://example.org/a b", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/a\nb", false},
      {"https://example.org/\x01", false},
      {"https://example.org/\x7F", false},
      {"https://example.org/\xC2\x85", false},
      {"https://example.org/\xC2\x9B", false},
      {"https://example.org/a\xC2\xA0"
       "b",
       false},
      {"https://example.org/a\xE3\x80\x80"
       "b",
       false},
      {"https://example.org/\xE1\x9A\x80", false},
      {"https://example.org/\xE2\x80\x8A", false},
      {"https://example.org/\xE2\x80\xA8", false},
      {"https://example.org/\xE2\x80\xAF", false},
      {"https://example.org/ ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finish_dataset(record("Title", c.url)).has_value(), c.survives) << testing::PrintToString(c.url);
  }
}

TEST(FinishDataset, KeepsACleanRecordUnchanged) {
  Dataset dataset = new_dataset("Sea ice extent", "https://example.org/ice");
  dataset.description = "Daily extent, 1979 onwards";
  dataset.publisher = "NSIDC";
  dataset.doi = "10.5067/abc";
  dataset.license = "CC-BY-4.0";
  dataset.updated = "2024-01-31";
  dataset.size_bytes = 1234;
  dataset.popularity = 0;
  dataset.aliases = {"https://doi.org/10.5067/abc", "nsidc-0051"};
  // The copy is taken before the move, so the result is compared against an untouched record.
  const Dataset copy = dataset;
  EXPECT_EQ(finish_dataset(std::move(dataset)), copy);
}

// Controls become spaces and the text is trimmed, but inner runs are not merged, so "\r\n" gives
// two spaces. A text left empty becomes nullopt, and an ill-formed byte is replaced as in links.
TEST(FinishDataset, StripsControlsFromOptionalTexts) {
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", "plain"},
      {"ACME\x1B[31m Corp", "ACME [31m Corp"},
      {"line\r\nbreak", "line  break"},
      {"\x07"
       "bell",
       "bell"},
      {"\xC2\x9B"
       "csi",
       "csi"},
      {"  padded \xC2\xA0", "padded"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\x01\x02", std::nullopt},
      {"", std::nullopt},
  };
  // Member pointers run the same table over all five optional texts.
  for (const auto field :
       {&Dataset::description, &Dataset::publisher, &Dataset::doi, &Dataset::license, &Dataset::updated}) {
    for (const auto& c : cases) {
      Dataset dataset = record("t", "https://x.org");
      dataset.*field = c.input;
      const auto finished = finish_dataset(std::move(dataset));
      // The title and link are valid, so the record must survive. ASSERT stops the test before an
      // empty result is dereferenced.
      ASSERT_TRUE(finished);
      EXPECT_EQ((*finished).*field, c.expected) << testing::PrintToString(c.input);
    }
  }
}

TEST(FinishDataset, StripsControlsFromAliasesAndDropsEmptyOnes) {
  Dataset dataset = record("t", "https://x.org");
  // Worked example: in the last alias the leading control leaves nothing at the front and the
  // inner one becomes a space, giving "]8;;x d". The alias of a lone control and the empty alias
  // are dropped.
  dataset.aliases = {"https://a.org", "\x1B", "b\nc", "",
                     "\x1B]8;;x\x07"
                     "d"};
  const auto finished = finish_dataset(std::move(dataset));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->aliases, (std::vector<std::string>{"https://a.org", "b c", "]8;;x d"}));
}

// U+202E (right-to-left override), U+200B (zero-width space) and U+FEFF, as an edited cache file
// could hold them.
constexpr const char* rlo = "\xE2\x80\xAE";
constexpr const char* zwsp = "\xE2\x80\x8B";
constexpr const char* bom = "\xEF\xBB\xBF";

// Unlike finish_dataset, the recheck removes invisible characters and then merges the white space
// around where they stood. A link holding one is rejected rather than cleaned.
TEST(RecheckStoredDataset, AppliesTheNetworkTextRules) {
  const struct {
    const char* name;
    Dataset input;
    std::optional<Dataset> expected;
  } cases[] = {
      {"a clean record passes unchanged", record("Sea ice", "https://x.org"), record("Sea ice", "https://x.org")},
      {"override dropped from the title", record(std::string("cod") + rlo + "gnp.exe", "https://x.org"),
       record("codgnp.exe", "https://x.org")},
      {"white space left around a removed mark collapses",
       record(std::string("two ") + zwsp + " words", "https://x.org"), record("two words", "https://x.org")},
      {"a title of invisible characters only is dropped", record(std::string(rlo) + bom, "https://x.org"),
       std::nullopt},
      {"a link holding an override is unusable", record("t", std::string("https://x.org/") + rlo + "fdp"),
       std::nullopt},
      {"a link holding a zero-width space is unusable", record("t", std::string("https://x.org/") + zwsp),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recheck_stored_dataset(c.input), c.expected);
  }
}

// Text beyond ASCII is mostly settled from its bytes without decoding; every character the
// re-checks act on must still be found there, in the middle of such text and at its ends.
TEST(RecheckStoredDataset, FindsWhatToActOnInTextBeyondAscii) {
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"café Straße año", "café Straße año"},
      {"données\u2028région", "données\u2028région"},  // white space inside stays
      {"ni\u00ADño", "niño"},
      {"ni\u061Cño", "niño"},
      {"ni\u180Eño", "niño"},
      {"ni\u200Bño", "niño"},
      {"ni\u200Eño", "niño"},
      {"ni\u202Año", "niño"},
      {"ni\u2064ño", "niño"},
      {"ni\u206Fño", "niño"},
      {"ni\uFEFFño", "niño"},
      {"ni\u200Dño", "ni\u200Dño"},  // a joiner is no invisible character
      {"ni\xC2\x85ño", "ni ño"},     // a C1 control becomes a space
      {"ni\xC2\x9Fño", "ni ño"},
      {"ni\x7Fño", "ni ño"},
      {"ni\x1Bño-", "ni ño-"},
      {"\u00A0niño", "niño"},  // white space at either end is trimmed
      {"niño\u3000", "niño"},
      {"niño\u2029", "niño"},
      {"\u1680ñ", "ñ"},
      {"ñ\xE0\x80\x80", "ñ\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong form is no character
      {"ñ\xED\xA0\x80", "ñ\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // nor a surrogate
      {"ñ\xC3", "ñ\xEF\xBF\xBD"},                                  // nor a cut one
      {"\xF0\x9F\x8C\x8A waves", "\xF0\x9F\x8C\x8A waves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    // Only publisher is varied. The title and link stay valid, so every case keeps the record.
    Dataset dataset = record("t", "https://x.org");
    dataset.publisher = c.input;
    const auto checked = recheck_stored_dataset(std::move(dataset));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->publisher, c.expected);
  }
}

TEST(RecheckStoredDataset, DropsInvisibleCharactersFromEveryText) {
  for (const auto field :
       {&Dataset::description, &Dataset::publisher, &Dataset::doi, &Dataset::license, &Dataset::updated}) {
    Dataset dataset = record("t", "https://x.org");
    // Example: "AC" plus an override plus "ME" plus a byte-order mark comes back as "ACME". A text
    // of invisible characters only becomes nullopt rather than an empty string.
    dataset.*field = std::string("AC") + rlo + "ME" + bom;
    const auto checked = recheck_stored_dataset(std::move(dataset));
    ASSERT_TRUE(checked);
    EXPECT_EQ((*checked).*field, "ACME");

    Dataset invisible_only = record("t", "https://x.org");
    invisible_only.*field = std::string(zwsp) + rlo;
    // .value() would throw if the whole record were dropped; only the field is expected to clear.
    EXPECT_EQ(recheck_stored_dataset(std::move(invisible_only)).value().*field, std::nullopt);
  }
  Dataset dataset = record("t", "https://x.org");
  // An alias is cleaned rather than rejected, unlike a link: the override inside the first alias
  // is removed, and the alias made of an override alone is dropped.
  dataset.aliases = {std::string("https://a.org/") + rlo + "x", rlo, "plain"};
  EXPECT_EQ(recheck_stored_dataset(std::move(dataset)).value().aliases,
            (std::vector<std::string>{"https://a.org/x", "plain"}));
}

TEST(SetDescription, ReplacesOrClears) {
  Dataset dataset = new_dataset("t", "https://x.org");
  // The HTML is cleaned as for titles, so "&amp;" becomes "&". A later call replaces the text,
  // nullopt clears it, and text with nothing readable also clears an earlier value.
  dataset = set_description(std::move(dataset), "<p>First &amp; only</p>");
  EXPECT_EQ(dataset.description, "First & only");
  dataset = set_description(std::move(dataset), "<p>Second</p>");
  EXPECT_EQ(dataset.description, "Second");
  dataset = set_description(std::move(dataset), std::nullopt);
  EXPECT_EQ(dataset.description, std::nullopt);
  dataset.description = "earlier";
  dataset = set_description(std::move(dataset), "<br/> <p></p>");
  EXPECT_EQ(dataset.description, std::nullopt);
}

TEST(SetDescription, ClipsLongTextAtAWordBoundary) {
  std::string words;
  // The 100 words make 500 characters. The expected result keeps 64 words plus "...", 322
  // characters in all, so the final check holds only if description_limit is at least 319.
  for (int i = 0; i < 100; ++i) words += "word ";
  const Dataset dataset = set_description(new_dataset("t", "https://x.org"), words);
  std::string expected;
  for (int i = 0; i < 63; ++i) expected += "word ";
  expected += "word...";
  EXPECT_EQ(dataset.description, expected);
  EXPECT_LE(char_count(*dataset.description), description_limit + 3);
}

}  // namespace
}  // namespace quorvane::core
