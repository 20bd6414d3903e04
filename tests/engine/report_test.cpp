/*
 * Checks how search results reach the user. It covers the numbered text report and its layout at a
 * width, the tab-separated plain report, and write_text_report choosing between them by output
 * settings and by whether standard output is a terminal. It also covers the JSON search document
 * in compact and pretty form, and source_report turning a source's outcome into a summary row.
 * numbered_report_text emits styles whatever its flag, which governs links, so layout tests
 * compare after core::strip_escapes. CaptureFd collects what is written to descriptor 1, and
 * ScopedEnv sets, or with nullptr clears, an environment variable for the code that follows.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/term.h"
#include "support/capture.h"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using testing::CaptureFd;
using testing::ScopedEnv;

// A result with every optional field filled; its score 0.1 + 0.2 prints as 0.30000000000000004 in
// the JSON.
MergedResult sst() {
  MergedResult r;
  r.dataset.title = "Global ocean surface temperature, daily, 1981 to present";
  r.dataset.url = "https://doi.org/10.5067/ghrsst";
  r.dataset.description =
      "Daily sea surface temperature analyses blended from satellite and in situ observations on a "
      "quarter-degree grid, from 1981 to the present day.";
  r.dataset.publisher = "NASA PO.DAAC";
  r.dataset.doi = "10.5067/ghrsst";
  r.dataset.license = "CC-BY-4.0";
  r.dataset.updated = "2024-05-01";
  r.dataset.size_bytes = 2500000000;
  r.dataset.popularity = 17;
  r.dataset.aliases = {"https://podaac.jpl.nasa.gov/ghrsst"};
  r.sources = {"datacite", "zenodo"};
  r.score = 0.1 + 0.2;
  return r;
}

// A result with only title, url and one source, so the optional parts of each layout can be seen
// to drop out.
MergedResult sea_ice() {
  MergedResult r;
  r.dataset.title = "Sea ice index";
  r.dataset.url = "https://nsidc.org/data/g02135";
  r.sources = {"b2find"};
  r.score = 1.0 / 3.0;
  return r;
}

// Style sequences expected around the number, the title and the details line, and the reset that
// ends each.
const std::string bold_blue = "\x1b[1m\x1b[34m";
const std::string bold = "\x1b[1m";
const std::string grey = "\x1b[90m";
const std::string reset = "\x1b[0m";

// The form the colour report writes for a url: the url appears inside the escape and again as the
// visible text.
std::string link(const std::string& url) { return "\x1b]8;;" + url + "\x1b\\" + url + "\x1b]8;;\x1b\\"; }

TEST(NumberedReport, LayoutByWidth) {
  const std::vector<MergedResult> results{sst(), sea_ice()};
  struct Case {
    std::optional<std::size_t> width;
    std::string expected;
  };
  // At width 100 the title and details fit, but the description stops at 79 characters plus the
  // ellipsis. At width 40 the title and details are cut to 36 characters plus the ellipsis,
  // filling the 37 of line room. Details run sources, publisher, update date, size (2500000000
  // bytes shown as 2.5 GB), license, then the doi; aliases and popularity never appear.
  const Case cases[] = {
      {100,
       "1  Global ocean surface temperature, daily, 1981 to present\n"
       "   https://doi.org/10.5067/ghrsst\n"
       "   datacite, zenodo | NASA PO.DAAC | 2024-05-01 | 2.5 GB | CC-BY-4.0 | doi:10.5067/ghrsst\n"
       "   Daily sea surface temperature analyses blended from satellite and in situ obser…\n"
       "\n"
       "2  Sea ice index\n"
       "   https://nsidc.org/data/g02135\n"
       "   b2find\n"
       "\n"},
      // Line room 37; the description room is clamped up to 40.
      {40,
       "1  Global ocean surface temperature, da…\n"
       "   https://doi.org/10.5067/ghrsst\n"
       "   datacite, zenodo | NASA PO.DAAC | 20…\n"
       "   Daily sea surface temperature analyses…\n"
       "\n"
       "2  Sea ice index\n"
       "   https://nsidc.org/data/g02135\n"
       "   b2find\n"
       "\n"},
      // A pipe: nothing is cut.
      {std::nullopt,
       "1  Global ocean surface temperature, daily, 1981 to present\n"
       "   https://doi.org/10.5067/ghrsst\n"
       "   datacite, zenodo | NASA PO.DAAC | 2024-05-01 | 2.5 GB | CC-BY-4.0 | doi:10.5067/ghrsst\n"
       "   Daily sea surface temperature analyses blended from satellite and in situ observations on a "
       "quarter-degree grid, from 1981 to the present day.\n"
       "\n"
       "2  Sea ice index\n"
       "   https://nsidc.org/data/g02135\n"
       "   b2find\n"
       "\n"},
  };
  for (const auto& c : cases) {
    // The false leaves links out; the styles are still written, and strip_escapes removes them so
    // the cases compare layout only.
    const std::string styled = numbered_report_text(results, c.width, false);
    EXPECT_EQ(core::strip_escapes(styled), c.expected) << (c.width ? std::to_string(*c.width) : "pipe");
  }
}

TEST(NumberedReport, StylesAndHyperlinksOnAColourTerminal) {
  const std::vector<MergedResult> results{sst(), sea_ice()};
  // The number is bold blue, the title bold, the url a link and the details grey; the description
  // line carries no style.
  const std::string expected =
      bold_blue + "1" + reset + "  " + bold + "Global ocean surface temperature, daily, 1981 to present" + reset +
      "\n" + "   " + link("https://doi.org/10.5067/ghrsst") + "\n" + "   " + grey +
      "datacite, zenodo | NASA PO.DAAC | 2024-05-01 | 2.5 GB | CC-BY-4.0 | doi:10.5067/ghrsst" + reset + "\n" +
      "   Daily sea surface temperature analyses blended from satellite and in situ obser…\n" + "\n" + bold_blue + "2" +
      reset + "  " + bold + "Sea ice index" + reset + "\n" + "   " + link("https://nsidc.org/data/g02135") + "\n" +
      "   " + grey + "b2find" + reset + "\n" + "\n";
  EXPECT_EQ(numbered_report_text(results, 100, true), expected);

  // At width 40 the cut text, ellipsis included, sits inside its style, and the reset comes after
  // the ellipsis.
  const std::string narrow = numbered_report_text(results, 40, true);
  EXPECT_NE(narrow.find(bold + "Global ocean surface temperature, da…" + reset), std::string::npos);
  EXPECT_NE(narrow.find(grey + "datacite, zenodo | NASA PO.DAAC | 20…" + reset), std::string::npos);
}

TEST(NumberedReport, NumberColumnGrowsWithTheCount) {
  struct Case {
    std::size_t count;
    std::string first;
    std::string last;
  };
  // Numbers are right-aligned to the widest one. With ten results the column is two characters
  // wide, the first number gets a leading space, and the lines below indent by four instead of
  // three.
  const Case cases[] = {
      {9, "1  Sea ice index\n   https://nsidc.org/data/g02135\n",
       "9  Sea ice index\n   https://nsidc.org/data/g02135\n"},
      {10, " 1  Sea ice index\n    https://nsidc.org/data/g02135\n",
       "10  Sea ice index\n    https://nsidc.org/data/g02135\n"},
  };
  for (const auto& c : cases) {
    const std::vector<MergedResult> results(c.count, sea_ice());
    const std::string text = core::strip_escapes(numbered_report_text(results, 80, false));
    EXPECT_EQ(text.substr(0, c.first.size()), c.first) << c.count;
    // Each result after the first follows the blank line that ends the one before.
    EXPECT_NE(text.find("\n\n" + c.last), std::string::npos) << c.count;
  }
}

TEST(NumberedReport, DetailsCutOnlyPastTheLineRoom) {
  const std::vector<MergedResult> results{sea_ice()};
  struct Case {
    std::size_t width;
    std::string details;
  };
  // The indent is 3, so a width of 9 leaves room for exactly the six characters of "b2find".
  const Case cases[] = {{9, "   b2find\n"}, {8, "   b2fi…\n"}, {4, "   …\n"}, {3, "   \n"}, {0, "   \n"}};
  // Width 8 leaves five, so four characters and the ellipsis; width 4 leaves only the ellipsis. At
  // widths 3 and 0 the room is zero and the line is empty, so a width below the indent does not
  // wrap the room around.
  for (const auto& c : cases) {
    const std::string text = core::strip_escapes(numbered_report_text(results, c.width, false));
    EXPECT_NE(text.find("g02135\n" + c.details), std::string::npos) << c.width << ": " << text;
  }
}

// An empty list prints nothing at all, not even a blank line, in either report.
TEST(NumberedReport, NoResultsPrintNothing) {
  EXPECT_EQ(numbered_report_text({}, 80, true), "");
  EXPECT_EQ(plain_report_text({}), "");
}

TEST(PlainReport, OneTabSeparatedLinePerResult) {
  MergedResult tabbed = sea_ice();
  tabbed.dataset.title = "Sea\tice\nindex";
  tabbed.sources = {"b2find", "datacite"};
  const std::vector<MergedResult> results{sst(), tabbed};
  // Fields are title, url, sources joined by commas without spaces, doi and update date. A missing
  // doi or date leaves an empty field, so every line has the same tabs. The tab and line feed in
  // the title come out as spaces, keeping one result per line and the columns aligned.
  EXPECT_EQ(plain_report_text(results),
            "Global ocean surface temperature, daily, 1981 to present\thttps://doi.org/10.5067/ghrsst\t"
            "datacite,zenodo\t10.5067/ghrsst\t2024-05-01\n"
            "Sea ice index\thttps://nsidc.org/data/g02135\tb2find,datacite\t\t\n");
}

TEST(TextReport, PipeKeepsTheLayoutUncutWithoutColourOrLinks) {
  const std::vector<MergedResult> results{sst()};
  // COLUMNS is set to show that a pipe ignores it, and the colour variables are cleared so they
  // cannot sway the Auto case.
  ScopedEnv columns("COLUMNS", "40");
  ScopedEnv force("CLICOLOR_FORCE", nullptr);
  ScopedEnv no_color("NO_COLOR", nullptr);
  struct Case {
    core::ColorChoice color;
    bool plain;
    std::string expected;
  };
  // The no-link layout with its styles stripped, which is what a pipe without colour should
  // receive.
  const std::string uncut = core::strip_escapes(numbered_report_text(results, std::nullopt, false));
  const Case cases[] = {
      {core::ColorChoice::Auto, false, uncut},
      {core::ColorChoice::Never, false, uncut},
      // Colour asked for in a pipe keeps the styles but makes no links and cuts nothing.
      {core::ColorChoice::Always, false, numbered_report_text(results, std::nullopt, false)},
      {core::ColorChoice::Never, true, plain_report_text(results)},
  };
  // plain takes precedence over the numbered layout and gives the tab-separated lines.
  for (const auto& c : cases) {
    core::OutputSettings output;
    output.color = c.color;
    output.plain = c.plain;
    // Captures standard output for this case only, as a pipe by default.
    CaptureFd capture(1);
    ASSERT_TRUE(write_text_report(results, output));
    EXPECT_EQ(capture.text(), c.expected) << static_cast<int>(c.color) << " plain=" << c.plain;
  }
}

TEST(TextReport, TerminalCutsToItsWidthAndLinks) {
  const std::vector<MergedResult> results{sst()};
  ScopedEnv columns("COLUMNS", "40");
  core::OutputSettings output;
  output.color = core::ColorChoice::Always;
  // Standard output is now a terminal, so COLUMNS sets the width to 40 and links are written.
  CaptureFd capture(1, CaptureFd::Target::Terminal);
  ASSERT_TRUE(write_text_report(results, output));
  std::string text = capture.text();
  // The terminal may turn line feeds into carriage return and line feed.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  EXPECT_EQ(text, numbered_report_text(results, 40, true));
}

TEST(SearchJson, CompactDocumentInDeclarationOrder) {
  MergedResult nan_score = sea_ice();
  nan_score.score = std::numeric_limits<double>::quiet_NaN();
  MergedResult whole_score = sea_ice();
  whole_score.dataset.url = "https://nsidc.org/data/g02135?\"q\"";
  whole_score.score = 2.0;
  // A NaN score, a url with quotes and a whole score of 2.0 exercise the number and escape rules.
  const std::vector<MergedResult> results{sst(), sea_ice(), nan_score, whole_score};
  const std::vector<SourceReport> sources{
      {.id = "datacite", .ms = 412, .status = "ok", .results = 1, .answered = true},
      {.id = "kaggle", .ms = 20000, .status = "still running after 20 s", .results = 0, .answered = false},
  };
  // Keys come in a fixed order and absent optional fields are left out. A NaN score becomes null,
  // 2.0 keeps its fraction, and scores print in their shortest round-trip form. Source entries
  // list id, status, answered, results, ms.
  const std::string expected =
      R"({"schema":"quorvane-search/1","query":"sea \"surface\" temperature","results":[)"
      R"({"title":"Global ocean surface temperature, daily, 1981 to present","url":"https://doi.org/10.5067/ghrsst",)"
      R"("description":"Daily sea surface temperature analyses blended from satellite and in situ observations on a )"
      R"(quarter-degree grid, from 1981 to the present day.","publisher":"NASA PO.DAAC","doi":"10.5067/ghrsst",)"
      R"("license":"CC-BY-4.0","updated":"2024-05-01","size_bytes":2500000000,"popularity":17,)"
      R"("aliases":["https://podaac.jpl.nasa.gov/ghrsst"],"sources":["datacite","zenodo"],"score":0.30000000000000004},)"
      R"({"title":"Sea ice index","url":"https://nsidc.org/data/g02135","sources":["b2find"],"score":0.3333333333333333},)"
      R"({"title":"Sea ice index","url":"https://nsidc.org/data/g02135","sources":["b2find"],"score":null},)"
      R"({"title":"Sea ice index","url":"https://nsidc.org/data/g02135?\"q\"","sources":["b2find"],"score":2.0}],)"
      R"("sources":[{"id":"datacite","status":"ok","answered":true,"results":1,"ms":412},)"
      R"({"id":"kaggle","status":"still running after 20 s","answered":false,"results":0,"ms":20000}]})";
  // The query's quotes are escaped like any other string; false asks for the compact form.
  EXPECT_EQ(search_json_text({R"(sea "surface" temperature)", results, sources}, false), expected);
}

TEST(SearchJson, PrettyDocumentAndEmptyResults) {
  const std::vector<SourceReport> sources{
      {.id = "zenodo", .ms = 5, .status = "cached", .results = 0, .answered = true},
  };
  // The pretty form indents by two spaces, writes an empty array as [] on one line, and ends
  // without a newline.
  EXPECT_EQ(search_json_text({"nothing", {}, sources}, true),
            "{\n"
            "  \"schema\": \"quorvane-search/1\",\n"
            "  \"query\": \"nothing\",\n"
            "  \"results\": [],\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"id\": \"zenodo\",\n"
            "      \"status\": \"cached\",\n"
            "      \"answered\": true,\n"
            "      \"results\": 0,\n"
            "      \"ms\": 5\n"
            "    }\n"
            "  ]\n"
            "}");
  const std::vector<MergedResult> one{sea_ice()};
  // A result with no optional fields in pretty form; the empty source list is written as [] too.
  EXPECT_EQ(search_json_text({"ice", one, {}}, true),
            "{\n"
            "  \"schema\": \"quorvane-search/1\",\n"
            "  \"query\": \"ice\",\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"title\": \"Sea ice index\",\n"
            "      \"url\": \"https://nsidc.org/data/g02135\",\n"
            "      \"sources\": [\n"
            "        \"b2find\"\n"
            "      ],\n"
            "      \"score\": 0.3333333333333333\n"
            "    }\n"
            "  ],\n"
            "  \"sources\": []\n"
            "}");
}

// Every field of a record, with unicode, controls, empty texts and ill-formed bytes: the report
// writes valid UTF-8 only, one U+FFFD for each ill-formed run.
TEST(SearchJson, FullRecordInBothLayouts) {
  MergedResult r;
  r.dataset.title = "M\xc3\xa9t\xc3\xa9o \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8c\x8a\xff\x1b";
  r.dataset.url = "https://x.org/\xe2\x82";
  // An empty description is written as an empty string, unlike an absent one, which is left out.
  r.dataset.description = "";
  // Tab, line feed, backspace, form feed and carriage return use their short escapes; the slash is
  // left as is.
  r.dataset.publisher = "a\tb\nc\b\f\r/";
  r.dataset.doi = "10.1/\"q\"\\\xed\xa0\x80";
  r.dataset.license = "\x7f";
  r.dataset.updated = "2024";
  // A zero size is still written because the field is present; popularity at the largest 64-bit
  // value comes out digit for digit.
  r.dataset.size_bytes = 0;
  r.dataset.popularity = 18446744073709551615ull;
  r.dataset.aliases = {"", "\xc3\xa9\xc3"};
  r.sources = {"zenodo"};
  r.score = 0.5;
  const std::vector<MergedResult> one{r};
  const std::string ffd = "\xef\xbf\xbd";
  // The query goes through the same repair as the record's texts, and both layouts carry identical
  // escaped strings.
  EXPECT_EQ(search_json_text({"q\xc3", one, {}}, false),
            "{\"schema\":\"quorvane-search/1\",\"query\":\"q" + ffd +
                "\",\"results\":[{"
                "\"title\":\"M\xc3\xa9t\xc3\xa9o \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8c\x8a" +
                ffd +
                "\\u001b\","
                "\"url\":\"https://x.org/" +
                ffd +
                "\",\"description\":\"\",\"publisher\":\"a\\tb\\nc\\b\\f\\r/\","
                "\"doi\":\"10.1/\\\"q\\\"\\\\" +
                ffd + ffd + ffd +
                "\",\"license\":\"\x7f\",\"updated\":\"2024\","
                "\"size_bytes\":0,\"popularity\":18446744073709551615,\"aliases\":[\"\",\"\xc3\xa9" +
                ffd +
                "\"],"
                "\"sources\":[\"zenodo\"],\"score\":0.5}],\"sources\":[]}");
  EXPECT_EQ(search_json_text({"q", one, {}}, true),
            "{\n"
            "  \"schema\": \"quorvane-search/1\",\n"
            "  \"query\": \"q\",\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"title\": \"M\xc3\xa9t\xc3\xa9o \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8c\x8a" +
                ffd +
                "\\u001b\",\n"
                "      \"url\": \"https://x.org/" +
                ffd +
                "\",\n"
                "      \"description\": \"\",\n"
                "      \"publisher\": \"a\\tb\\nc\\b\\f\\r/\",\n"
                "      \"doi\": \"10.1/\\\"q\\\"\\\\" +
                ffd + ffd + ffd +
                "\",\n"
                "      \"license\": \"\x7f\",\n"
                "      \"updated\": \"2024\",\n"
                "      \"size_bytes\": 0,\n"
                "      \"popularity\": 18446744073709551615,\n"
                "      \"aliases\": [\n"
                "        \"\",\n"
                "        \"\xc3\xa9" +
                ffd +
                "\"\n"
                "      ],\n"
                "      \"sources\": [\n"
                "        \"zenodo\"\n"
                "      ],\n"
                "      \"score\": 0.5\n"
                "    }\n"
                "  ],\n"
                "  \"sources\": []\n"
                "}");
}

TEST(SearchJson, WrittenWithANewlineCompactInAPipe) {
  const std::vector<MergedResult> one{sea_ice()};
  const SearchDocument document{"ice", one, {}};
  CaptureFd capture(1);
  // Auto in a pipe gives the compact form, followed by one line feed.
  ASSERT_TRUE(write_search_json(core::ColorChoice::Auto, document));
  EXPECT_EQ(capture.text(), search_json_text(document, false) + "\n");
}

TEST(SourceReport, FromAnOutcome) {
  sources::SourceSpec spec;
  spec.id = "kaggle";
  SourceOutcome outcome;
  outcome.spec = &spec;
  // 1234999 microseconds is reported as 1234 ms: the fraction of a millisecond is cut, not
  // rounded.
  outcome.elapsed = 1234999us;
  outcome.datasets.resize(3);
  // A stale answer still counts as answered and reports its three datasets, with the failure kind
  // in the status text.
  outcome.status = status::Stale{core::FailureKind::timeout()};
  EXPECT_EQ(
      source_report(outcome),
      (SourceReport{.id = "kaggle", .ms = 1234, .status = "stale cache (timed out)", .results = 3, .answered = true}));
  // Needing a key means no answer: zero results and answered false, with the status naming the
  // variable to set.
  outcome.status = status::NeedsKey{core::CredentialKey::KaggleApiToken};
  outcome.datasets.clear();
  EXPECT_EQ(
      source_report(outcome),
      (SourceReport{.id = "kaggle", .ms = 1234, .status = "needs $KAGGLE_API_TOKEN", .results = 0, .answered = false}));
}

}  // namespace
}  // namespace quorvane::engine
