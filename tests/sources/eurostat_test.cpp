/*
 * Checks the Eurostat table-of-contents reader: the request it sends, how each tab-separated line
 * becomes a record, how indentation builds the folder path given as the description, and the date
 * and quote helpers. Test text is built with row, indent and toc, so each line copies the
 * service's quoted eight-column layout with four spaces per level. Results pass through walk,
 * which reports a failed read and yields an empty list, then through seen, which cuts each link
 * back to its code so whole paths can be compared at a glance.
 */
#include "sources/eurostat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failure.h"
#include "support/dataset_print.h"

namespace quorvane::sources {
namespace {

// A table of contents as the service writes it: every field quoted, the indentation inside the
// title's quotes, eight columns of which the reader uses four.
const char* const headings =
    "\"title\"\t\"code\"\t\"type\"\t\"last update of data\"\t\"last table structure change\"\t\"data start\"\t"
    "\"data end\"\t\"values\"\n";

// Builds one line with all eight fields quoted. Only title, code, type and the last-update field
// vary, and the update defaults to a single space.
std::string row(std::string title, std::string code, std::string type, std::string updated = " ") {
  return "\"" + title + "\"\t\"" + code + "\"\t\"" + type + "\"\t\"" + updated +
         "\"\t\" \"\t\"2000\"\t\"2023\"\t\"\"\n";
}

// Four spaces per level: indent(2) gives eight spaces, which puts a title two levels below the
// top.
std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 4, ' '); }

std::string toc(const std::vector<std::string>& rows) {
  std::string text = headings;
  for (const auto& r : rows) text += r;
  return text;
}

// Reads the text and records any error as a non-fatal failure. On failure it returns an empty
// list, so the calling test still reaches its own comparison.
std::vector<core::Dataset> walk(const std::string& text) {
  auto result = read_eurostat_catalog(text);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? std::move(result).value() : std::vector<core::Dataset>{};
}

// What a test compares for each record: the dataset code and the folder path text.
struct Seen {
  std::string code;  // from the link
  std::optional<std::string> description;
};

// Cuts the fixed prefix and the trailing /default/table off each link, so
// .../view/nama_10_gdp/default/table gives nama_10_gdp. Every record's link is taken to have both
// parts.
std::vector<Seen> seen(const std::vector<core::Dataset>& records) {
  constexpr std::string_view prefix = "https://ec.europa.eu/eurostat/databrowser/view/";
  std::vector<Seen> out;
  for (const auto& r : records) {
    std::string code = r.url.substr(prefix.size());
    code.resize(code.size() - std::string_view("/default/table").size());
    out.push_back({code, r.description});
  }
  return out;
}

bool operator==(const Seen& a, const Seen& b) { return a.code == b.code && a.description == b.description; }
void PrintTo(const Seen& s, std::ostream* out) { *out << s.code << " | " << s.description.value_or("<none>"); }

TEST(EurostatRequest, WholeTableOfContentsInEnglish) {
  // No agent is needed to build the request. The whole contents are fetched in one GET in English,
  // with a 90-second timeout.
  const auto request = eurostat_request(nullptr);
  EXPECT_EQ(request.url, "https://ec.europa.eu/eurostat/api/dissemination/catalogue/toc/txt");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_EQ(request.query, (core::TextPairs{{"lang", "en"}}));
  EXPECT_TRUE(request.headers.empty());
}

// The depth-0 folder is never named in the path. So a dataset two levels down under Economy is
// described as "nama_10_gdp: Economy", and the day.month.year update becomes 2024-03-05.
TEST(EurostatCatalog, DatasetBecomesRecord) {
  const auto records =
      walk(toc({row("Database by themes", "data", "folder"), row(indent(1) + "Economy", "economy", "folder"),
                row(indent(2) + "GDP and main components", "nama_10_gdp", "dataset", "05.03.2024")}));
  ASSERT_EQ(records.size(), 1u);
  core::Dataset expected;
  expected.title = "GDP and main components";
  expected.url = "https://ec.europa.eu/eurostat/databrowser/view/nama_10_gdp/default/table";
  expected.description = "nama_10_gdp: Economy";
  expected.publisher = "Eurostat";
  expected.updated = "2024-03-05";
  EXPECT_EQ(records[0], expected);
}

TEST(EurostatCatalog, PathFollowsTheIndentation) {
  // A row at depth d closes every folder at depth d or deeper. Only folders below depth 0 join the
  // path, with " > " between them. Both the dataset and table types give records.
  const std::string text = toc({
      row("Database by themes", "data", "folder"),
      row(indent(1) + "Economy", "economy", "folder"),
      row(indent(2) + "GDP", "nama_10_gdp", "dataset"),
      row(indent(2) + "National accounts", "na", "folder"),
      row(indent(3) + "Quarterly", "na_q", "folder"),
      row(indent(4) + "Quarterly GDP", "namq_10_gdp", "dataset"),
      // Back at depth 2: Economy again.
      row(indent(2) + "Prices", "prc_hicp", "table"),
      // Filed a second time: kept where it first stood.
      row(indent(3) + "GDP again", "nama_10_gdp", "dataset"),
      // Depth 1 cuts the path to nothing.
      row(indent(1) + "Summary table", "tps00001", "table"),
      row(indent(1) + "Population", "population", "folder"),
      row(indent(2) + "Deaths", "demo_d", "dataset"),
      // An unknown type yields nothing, yet a shallower one still closes folders.
      row(indent(1) + "A note", "note1", "comment"),
      row(indent(2) + "Births", "demo_b", "dataset"),
      // The top level, under no folder at all.
      row("Loose dataset", "loose", "dataset"),
  });
  // Quarterly GDP sits at depth 4 under three open folders. Prices at depth 2 closes National
  // accounts and Quarterly. The second nama_10_gdp is dropped as a repeat. Deaths picks up
  // Population. Births has no path because the comment row at depth 1 closed Population.
  EXPECT_EQ(seen(walk(text)), (std::vector<Seen>{
                                  {"nama_10_gdp", "nama_10_gdp: Economy"},
                                  {"namq_10_gdp", "namq_10_gdp: Economy > National accounts > Quarterly"},
                                  {"prc_hicp", "prc_hicp: Economy"},
                                  {"tps00001", std::nullopt},
                                  {"demo_d", "demo_d: Population"},
                                  {"demo_b", std::nullopt},
                                  {"loose", std::nullopt},
                              }));
}

TEST(EurostatCatalog, OddLines) {
  // Lines with fewer than three fields are skipped and leave the path alone, while three fields
  // are enough for a record. Whitespace is trimmed from each field, and markup and entities in
  // folder titles are reduced to text.
  const std::string text = toc({
      row("Database by themes", "data", "folder"),
      row(indent(1) + "Economy", "economy", "folder"),
      // Short lines: skipped, and they touch no path.
      "\"    Short\"\t\"short1\"\n",
      "\"no tabs at all\"\n",
      "\n",
      row(indent(2) + "Kept", "kept", "dataset"),
      // Exactly three fields: read, without a date.
      "\"        Three fields\"\t\"three\"\t\"dataset\"\n",
      // Unquoted: the first trim takes the indentation, so the line stands at the top.
      "        Unquoted\t unq \t dataset \t05.03.2024\n",
      row("Database by themes", "data", "folder"),
      row(indent(1) + "Economy", "economy", "folder"),
      // An empty title clears the path and gives no record; its code is spent.
      row("", "blank", "dataset"),
      row(indent(2) + "After blank", "after", "dataset"),
      row(indent(2) + "Blank again", "blank", "dataset"),
      // Windows line ends and markup in folder titles.
      row("Database by themes", "data", "folder"),
      "\"    <b>Trade</b> &amp; more\"\t\"trade\"\t\"folder\"\r\n",
      "\"        Exports\"\t\"ext\"\t\"dataset\"\t\"1.2.2023\"\r\n",
  });
  const auto records = walk(text);
  // Unquoted stands at depth 0, so it has no path. After blank finds the path cleared by the empty
  // title. Blank again is dropped because the code blank was already spent.
  EXPECT_EQ(seen(records), (std::vector<Seen>{
                               {"kept", "kept: Economy"},
                               {"three", "three: Economy"},
                               {"unq", std::nullopt},
                               {"after", std::nullopt},
                               {"ext", "ext: Trade & more"},
                           }));
  // records[1] is three, read from a line with no date field. records[4] shows a single-digit day
  // and month padded: 1.2.2023 becomes 2023-02-01.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].updated, std::nullopt);
  EXPECT_EQ(records[2].title, "Unquoted");
  EXPECT_EQ(records[2].updated, "2024-03-05");
  EXPECT_EQ(records[4].updated, "2023-02-01");
}

// Only runs of quote marks at the two ends are removed, and a quote inside stays. A string of
// nothing but quotes becomes empty. Surrounding spaces stop the trim, because the ends are then
// not quotes.
TEST(EurostatCatalog, QuotesAreTrimmedFromBothEnds) {
  EXPECT_EQ(trim_quotes("\"x\""), "x");
  EXPECT_EQ(trim_quotes("\"\"\"x y\"\""), "x y");
  EXPECT_EQ(trim_quotes("a\"b"), "a\"b");
  EXPECT_EQ(trim_quotes("\"\"\""), "");
  EXPECT_EQ(trim_quotes(""), "");
  EXPECT_EQ(trim_quotes(" \"x\" "), " \"x\" ");
}

// Takes day.month.year written in digits and gives year-month-day, with day and month padded to
// two places. Values are not range-checked, so 123.45.6 gives 6-45-123, and text after a fourth
// dot is ignored. An empty part, a letter, a trailing space or ISO input gives no date.
TEST(EurostatCatalog, LastUpdateDates) {
  struct Case {
    const char* field;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"05.03.2024", "2024-03-05"},
      // Padded, or 5.3.2024 would sort after 2024-12-01.
      {"5.3.2024", "2024-03-05"},
      {"31.12.1999.extra", "1999-12-31"},
      {"123.45.6", "6-45-123"},
      {"2024-03-05", std::nullopt},
      {"05.03", std::nullopt},
      {"05..2024", std::nullopt},
      {"05.03.", std::nullopt},
      {"O5.03.2024", std::nullopt},
      {"05.03.2024 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(eurostat_date(c.field), c.date);
  }
}

// Input with no dataset line fails with a shape error, even when it is empty. The lone dataset
// line fails too, because the first line is read as the headings.
TEST(EurostatCatalog, OnlyFoldersFail) {
  for (const std::string& text :
       {toc({row("Database by themes", "data", "folder"), row(indent(1) + "Economy", "e", "folder")}), toc({}),
        std::string(headings), std::string(),
        // The headings line is never read as a dataset.
        std::string("\"Top\"\t\"top\"\t\"dataset\"\n")}) {
    SCOPED_TRACE(text);
    const auto result = read_eurostat_catalog(text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no datasets in the table of contents"));
  }
}

// The walk gives one record per call. Once the text is used up, every further call returns
// nothing.
TEST(EurostatCatalog, WalkStepsOneRecordAtATime) {
  const std::string text =
      toc({row("Top", "top", "folder"), row(indent(1) + "A", "a", "dataset"), row(indent(1) + "B", "b", "table")});
  EurostatWalk walk = eurostat_walk(text);
  const auto first = next_eurostat_dataset(walk);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "A");
  // Top at depth 0 is still open here, so it counts as one level even though it never appears in a
  // description.
  EXPECT_EQ(walk.levels.size(), 1u);
  const auto second = next_eurostat_dataset(walk);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title, "B");
  EXPECT_EQ(next_eurostat_dataset(walk), std::nullopt);
  EXPECT_EQ(next_eurostat_dataset(walk), std::nullopt);
}

}  // namespace
}  // namespace quorvane::sources
