/*
 * Tests the inspect command's parts: picking a Hub dataset id out of an address, turning fetch
 * failures into inspect errors and user messages, and the text report and JSON document built from
 * a dataset node and its file entries. The fixtures report_node and three_files give a node whose
 * graph resolves its @id references, and files that have every field, only an address with an
 * unparsed size, or only a name. Both writers stream pieces into a sink; written_by joins them
 * into a string, and a sink that fails makes a writer stop. Name clipping and the memory ceiling
 * for page metadata are covered last.
 */
#include "commands/inspect.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "core/machine_limits.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/text.h"
#include "support/capture.h"

namespace quorvane::commands {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

TEST(HubDatasetId, OwnerAndNameAfterTheDatasetsPath) {
  struct Case {
    const char* url;
    std::optional<std::string> expected;
  };
  // Named so that rows with no expected id read plainly in the table below.
  const std::optional<std::string> none;
  // Only a lowercase huggingface.co host, with or without www, followed by /datasets/owner/name
  // gives an id; extra path segments, queries and fragments are dropped, and a missing or empty
  // part, another section or another host gives none.
  const Case cases[] = {
      {"https://huggingface.co/datasets/ylecun/mnist", "ylecun/mnist"},
      {"https://huggingface.co/datasets/ylecun/mnist/tree/main/data", "ylecun/mnist"},
      {"https://huggingface.co/datasets/ylecun/mnist?row=3", "ylecun/mnist"},
      {"https://huggingface.co/datasets/ylecun/mnist#card", "ylecun/mnist"},
      {"http://www.huggingface.co/datasets/a-b/c_d.v2", "a-b/c_d.v2"},
      {"huggingface.co/datasets/owner?name", "owner/name"},
      {"https://huggingface.co/datasets/ylecun", none},
      {"https://huggingface.co/datasets/ylecun/", none},
      {"https://huggingface.co/datasets//mnist", none},
      {"https://huggingface.co/models/ylecun/mnist", none},
      {"https://HuggingFace.co/datasets/ylecun/mnist", none},
      {"https://example.org/records/1", none},
      // Only the Hub's id characters go into the API path; anything else reads as an ordinary page.
      {"https://huggingface.co/datasets/../api", none},
      {"https://huggingface.co/datasets/./x", none},
      {"https://huggingface.co/datasets/owner/..", none},
      {"https://huggingface.co/datasets/own%2Fer/x", none},
      {"https://huggingface.co/datasets/owner/na me", none},
      {"https://huggingface.co/datasets/owner/n\xc3\xa4me", none},
  };
  for (const auto& c : cases) EXPECT_EQ(hub_dataset_id(c.url), c.expected) << c.url;
}

TEST(InspectErrors, TextsCausesAndTheFetchFailureMapping) {
  // Both variables are unset while the test runs, so the certificate case sees neither of them.
  ScopedEnv no_file("SSL_CERT_FILE", nullptr);
  ScopedEnv no_dir("SSL_CERT_DIR", nullptr);
  const std::string url = "https://example.org/d";
  struct Case {
    core::FailureKind failure;
    InspectError::Kind kind;
    std::string message;
    std::vector<std::string> causes;
  };
  // Status, timeout and shape failures all map to Fetch with the same advice and differ only in
  // their cause; each machine shortage gets advice that names its own ulimit flag.
  const Case cases[] = {
      {core::FailureKind::offline(),
       InspectError::Kind::Offline,
       "inspect reads the page itself, so it needs the network\n  Try:   run it again without --offline",
       {}},
      {core::FailureKind::unreachable("host not found"),
       InspectError::Kind::Unreachable,
       "cannot reach https://example.org/d\n  Try:   check the address and the connection, then run it again",
       {"unreachable (host not found)"}},
      {core::FailureKind::certificate("unknown issuer"),
       InspectError::Kind::Certificate,
       "cannot verify the certificate of https://example.org/d\n  Try:   install the distribution's "
       "ca-certificates package, or point SSL_CERT_FILE at a PEM bundle of root certificates",
       {"could not verify the certificate (unknown issuer)"}},
      {core::FailureKind::status(404),
       InspectError::Kind::Fetch,
       "cannot fetch https://example.org/d\n  Try:   open it in a browser to check that it is a dataset page",
       {"answered HTTP 404"}},
      {core::FailureKind::timeout(),
       InspectError::Kind::Fetch,
       "cannot fetch https://example.org/d\n  Try:   open it in a browser to check that it is a dataset page",
       {"timed out"}},
      {core::FailureKind::shape("not JSON: x"),
       InspectError::Kind::Fetch,
       "cannot fetch https://example.org/d\n  Try:   open it in a browser to check that it is a dataset page",
       {"returned an unexpected shape: not JSON: x"}},
      // This machine's own shortage is said as such, never blamed on the page.
      {core::FailureKind::machine(core::MachineResource::Memory,
                                  "this machine ran out of memory while sending the request (ulimit -v 250000)"),
       InspectError::Kind::Machine,
       "cannot fetch https://example.org/d\n  Try:   close other programs or raise the limit on memory (ulimit -v), "
       "then run the command again",
       {"this machine ran out of memory while sending the request (ulimit -v 250000)"}},
      {core::out_of_memory("while reading the answer"),
       InspectError::Kind::Machine,
       "cannot fetch https://example.org/d\n  Try:   close other programs or raise the limit on memory (ulimit -v), "
       "then run the command again",
       {core::out_of_memory("while reading the answer").display()}},
      {core::descriptors_refused(EMFILE),
       InspectError::Kind::Machine,
       "cannot fetch https://example.org/d\n  Try:   close other programs or raise the limit on open files "
       "(ulimit -n), then run the command again",
       {core::descriptors_refused(EMFILE).display()}},
      {core::thread_refused("the thread that looks up the host's address"),
       InspectError::Kind::Machine,
       "cannot fetch https://example.org/d\n  Try:   end some programs or raise the limit on processes (ulimit -u), "
       "then run the command again",
       {core::thread_refused("the thread that looks up the host's address").display()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.diagnostic());
    // Two steps: inspect_fetch_error classifies the failure, then error_from_inspect renders the
    // message and causes shown to the user.
    const InspectError error = inspect_fetch_error(url, c.failure);
    EXPECT_EQ(error.kind(), c.kind);
    const core::Error general = error_from_inspect(error);
    EXPECT_EQ(general.message(), c.message);
    EXPECT_EQ(general.causes(), c.causes);
  }
  // The missing-markup error has advice but no underlying cause.
  const core::Error no_markup = error_from_inspect(InspectError::no_markup(url));
  EXPECT_EQ(no_markup.message(),
            "https://example.org/d carries no schema.org Dataset markup\n  Try:   inspect the repository's landing "
            "page rather than a file or search page");
  EXPECT_TRUE(no_markup.causes().empty());
}

TEST(InspectFetch, OnlyWebAddressesAreRead) {
  // No agent: a request that went out would fail in a different way.
  for (const char* url : {"file:///etc/passwd", "ftp://example.org/d", "/etc/passwd", "gopher://x",
                          "file:///huggingface.co/datasets/a/b"}) {
    SCOPED_TRACE(url);
    // Every scheme other than http and https is refused before any request, and is reported as
    // Unreachable with a fixed cause.
    const auto found = fetch_dataset_node(nullptr, url);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), InspectError::Kind::Unreachable);
    EXPECT_EQ(error_from_inspect(found.error()).causes(),
              std::vector<std::string>{"unreachable (only http and https URLs are fetched)"});
  }
  // The offline setting is checked before the scheme, so even a file address reports Offline.
  core::settings_for_startup().offline.store(true);
  const auto offline = fetch_dataset_node(nullptr, "file:///etc/passwd");
  // The setting is restored before the assertions, so a failing check cannot leave later tests
  // offline.
  core::settings_for_startup().offline.store(false);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind(), InspectError::Kind::Offline);
}

TEST(NoFilesWarning, ByTheNumberOfDistributionValues) {
  // Zero has its own wording; 1 and 3 differ only in file versus files.
  EXPECT_EQ(no_files_warning(0), "the page's metadata lists no files");
  EXPECT_EQ(no_files_warning(1), "the page lists 1 file quorvane could not read");
  EXPECT_EQ(no_files_warning(3), "the page lists 3 files quorvane could not read");
}

// Fields not passed stay nullopt; checksum, size_text and includes are left at their defaults.
core::FileEntry file(std::optional<std::string> name, std::optional<std::uint64_t> size,
                     std::optional<std::string> format = std::nullopt, std::optional<std::string> url = std::nullopt) {
  core::FileEntry entry;
  entry.name = std::move(name);
  entry.size_bytes = size;
  entry.format = std::move(format);
  entry.url = std::move(url);
  return entry;
}

// An opaque checksum in prefixed form; reports and documents show it verbatim.
const char* const sha = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One entry has every field, one has only an address and a size text that could not be parsed, and
// one has only a name.
std::vector<core::FileEntry> three_files() {
  auto heat = file("heat.csv", 1'500'000'000, "text/csv", "https://example.org/f/heat.csv");
  heat.checksum = sha;
  auto unread = file(std::nullopt, std::nullopt, std::nullopt, "https://example.org/f/b");
  // The size text is shown where no size in bytes is known, as the report rows below show.
  unread.size_text = "1,5 GB";
  return {heat, unread, file("readme.txt", std::nullopt)};
}

// Wrapped in paragraph tags, which the report strips from the description.
const char* const description =
    "<p>Monthly ocean heat content of the upper two thousand metres, from ship casts, floats and moorings, "
    "gridded on a one degree global grid and averaged over each calendar month.</p>";

// The creator list mixes an @id reference with a plain string, the license sits under a schema:
// prefixed key, and the graph gives names for the #jane and #lab references.
core::DatasetNode report_node() {
  json node = {
      {"@type", "Dataset"},
      {"name", "Ocean heat content"},
      {"url", "https://example.org/records/1"},
      {"identifier", "https://doi.org/10.1234/ohc"},
      {"schema:license", {{"@type", "CreativeWork"}, {"url", "https://creativecommons.org/licenses/by/4.0/"}}},
      {"creator", json::array({{{"@id", "#jane"}}, "Rick Roe"})},
      {"publisher", {{"@id", "#lab"}}},
      {"dateModified", "2024-05-01"},
      {"datePublished", "2020-01-02"},
      {"keywords", json::array({"ocean", "heat"})},
      {"temporalCoverage", "1955/2020"},
      {"spatialCoverage", {{"@type", "Place"}, {"name", "Global ocean"}}},
      {"description", description},
  };
  std::vector<json> graph = {{{"@id", "#jane"}, {"name", "Jane Doe"}},
                             {{"@id", "#lab"}, {"@type", "Organization"}, {"name", "Ocean Lab"}}};
  return {node, graph};
}

// Splits on '\n'; every report line ends with one, so no empty last line is added.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What a string sink took of a streamed writer; a failed write fails the test.
template <class Write>
std::string written_by(const Write& write) {
  std::string text;
  // The sink appends each piece and reports success, so only the writer itself can fail.
  const core::Status status = write([&text](std::string_view piece) -> core::Status {
    text.append(piece);
    return {};
  });
  EXPECT_TRUE(status);
  return text;
}

std::string report_text(const core::DatasetNode& node, const std::vector<core::FileEntry>& files,
                        const ReportLayout& layout) {
  // walk_files turns the entry list into the form both writers take.
  return written_by(
      [&](const ReportSink& sink) { return write_inspect_report(node, walk_files(files), layout, sink); });
}

std::string document_text(std::string_view url, const core::DatasetNode& node,
                          const std::vector<core::FileEntry>& files, bool pretty) {
  return written_by(
      [&](const ReportSink& sink) { return write_inspect_document(url, node, walk_files(files), pretty, sink); });
}

// Labels are padded to 13 columns; creator references are resolved through the graph and joined
// with ", ", the license comes from the CreativeWork's url and the spatial row from the Place's
// name.
const std::vector<std::string> metadata_rows = {
    "name         Ocean heat content",
    "url          https://example.org/records/1",
    "identifier   https://doi.org/10.1234/ohc",
    "license      https://creativecommons.org/licenses/by/4.0/",
    "creator      Jane Doe, Rick Roe",
    "publisher    Ocean Lab",
    "modified     2024-05-01",
    "published    2020-01-02",
    "keywords     ocean, heat",
    "temporal     1955/2020",
    "spatial      Global ocean",
};

TEST(InspectReport, InAPipeEveryValueStaysOnOneLine) {
  // With no width the description stays on one line with its tags removed, there is no files
  // header, and each file is one line of name, format, size, checksum and address separated by two
  // spaces, leaving out any part that is missing.
  const auto lines = lines_of(report_text(report_node(), three_files(), {std::nullopt, false}));
  std::vector<std::string> expected = metadata_rows;
  expected.push_back(
      "description  Monthly ocean heat content of the upper two thousand metres, from ship casts, floats and "
      "moorings, gridded on a one degree global grid and averaged over each calendar month.");
  // 1,500,000,000 bytes is shown in decimal units as 1.5 GB.
  expected.push_back(std::string("files        heat.csv  text/csv  1.5 GB  ") + sha +
                     "  https://example.org/f/heat.csv");
  expected.push_back("             1,5 GB  https://example.org/f/b");
  expected.push_back("             readme.txt");
  EXPECT_EQ(lines, expected);
}

TEST(InspectReport, OnAWideTerminalFilesLineUpInColumns) {
  const auto lines = lines_of(report_text(report_node(), three_files(), {100, false}));
  ASSERT_GE(lines.size(), metadata_rows.size());
  // The first 11 rows are the same as in a pipe; only the description and files change with the
  // width.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), metadata_rows);
  // The description is wrapped at 80 characters, the most a description gets.
  const std::vector<std::string> tail(lines.begin() + 11, lines.end());
  // The name column is 10 wide, the length of readme.txt; a file without a name shows "-", and its
  // address and checksum go on an indented line below.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "description  Monthly ocean heat content of the upper two thousand metres, from ship casts,",
                      "             floats and moorings, gridded on a one degree global grid and averaged over each",
                      "             calendar month.",
                      "files        3 files, 1.5 GB in the 1 with a size",
                      "             heat.csv    1.5 GB  text/csv",
                      std::string("               https://example.org/f/heat.csv  ") + sha,
                      "             -           1,5 GB",
                      "               https://example.org/f/b",
                      "             readme.txt",
                  }));
}

TEST(InspectReport, OnANarrowTerminalFilesAreStacked) {
  const auto lines = lines_of(report_text(report_node(), three_files(), {40, false}));
  // Rows get 27 columns, the description the least it gets, 40; a longer word stands alone.
  EXPECT_EQ(lines[1], "url          https://example.org/records/1");
  EXPECT_EQ(lines[3], "license      https://creativecommons.org/licenses/by/4.0/");
  const std::vector<std::string> tail(lines.begin() + 11, lines.end());
  // Where name, size and format do not fit side by side, size and format move to their own
  // indented line.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "description  Monthly ocean heat content of the upper",
                      "             two thousand metres, from ship casts,",
                      "             floats and moorings, gridded on a one",
                      "             degree global grid and averaged over",
                      "             each calendar month.",
                      "files        3 files, 1.5 GB in the 1 with a size",
                      "             heat.csv",
                      "               1.5 GB  text/csv",
                      std::string("               https://example.org/f/heat.csv  ") + sha,
                      "             -",
                      "               1,5 GB",
                      "               https://example.org/f/b",
                      "             readme.txt",
                  }));
}

TEST(InspectReport, FilesHeaderCountsAndTotals) {
  struct Case {
    std::vector<core::FileEntry> files;
    const char* header;
  };
  const Case cases[] = {
      {{file("a", 1000), file("b", 2000), file("c", std::nullopt)},
       "files        3 files, 3.0 KB in the 2 with a size"},
      {{file("a", 1000), file("b", 2000), file("c", 3000)}, "files        3 files, 6.0 KB"},
      {{file("a", std::nullopt), file("b", std::nullopt), file("c", std::nullopt)}, "files        3 files"},
      {{file("a", 1000)}, "files        1 file, 1.0 KB"},
      {{file("a", UINT64_MAX), file("b", 5)}, "files        2 files, 18446744.1 TB"},
  };
  for (const auto& c : cases) {
    const std::string text = report_text(core::DatasetNode{{{"name", "N"}}, {}}, c.files, {100, false});
    EXPECT_EQ(lines_of(text).at(1), c.header);
  }
}

TEST(InspectReport, RowsThatReadPlainTextOnlyAndEmptyValues) {
  // The name given as a list and the url given as an object are not plain text and make no row;
  // the unresolved creator reference is shown as it stands, and the empty keywords and blank
  // description make no row.
  const core::DatasetNode node{json::parse(R"({"name": ["listed"], "url": {"@id": "https://x"},
                                              "creator": {"@id": "#p"}, "keywords": "", "description": " "})"),
                               {}};
  EXPECT_EQ(report_text(node, {}, {std::nullopt, false}), "creator      #p\n");
  // Without files there is no files header at all, even on a wide terminal.
  EXPECT_EQ(report_text(core::DatasetNode{{{"name", "Only"}}, {}}, {}, {100, false}), "name         Only\n");
}

// The description reads as the other rows read their values, so a list (as Dataverse pages give it)
// is shown; its text is cleaned once, then clipped as a text description is.
TEST(InspectReport, TheDescriptionReadsAsTheOtherRowsDo) {
  // 400 unbroken characters push the text past description_limit, so clipping is sure to apply.
  const std::string long_text = "Monthly ocean heat content " + std::string(400, 'x') + " and more.";
  struct Case {
    const char* name;
    json node;
    std::string row;  // empty: no row
  };
  // Blank list elements are dropped before the rest are joined with ", "; entities are decoded
  // only once, so spelt-out tags come out as literal text rather than being stripped.
  const Case cases[] = {
      {"a list of one",
       {{"description", json::array({"<p>Monthly ocean heat content.</p>"})}},
       "description  Monthly ocean heat content."},
      {"a list of two, joined",
       {{"schema:description", json::array({"First part.", " ", "Second part."})}},
       "description  First part., Second part."},
      {"spelt-out markup in a text stays as spelt",
       {{"description", "Grains &lt;2 mm, &lt;b&gt;sieved&lt;/b&gt;"}},
       "description  Grains <2 mm, <b>sieved</b>"},
      {"and in a list",
       {{"description", json::array({"Grains &lt;2 mm, &lt;b&gt;sieved&lt;/b&gt;"})}},
       "description  Grains <2 mm, <b>sieved</b>"},
      {"a long list is clipped",
       {{"description", json::array({long_text})}},
       "description  " + *core::clip_text(long_text, core::description_limit)},
      {"a list of nothing", {{"description", json::array({"", " "})}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected row means the report prints nothing at all.
    EXPECT_EQ(report_text(core::DatasetNode{c.node, {}}, {}, {std::nullopt, false}), c.row.empty() ? "" : c.row + "\n");
  }
}

TEST(InspectReport, TheUrlRowIsWrappedBeforeItBecomesAHyperlink) {
  // The space lets the 10-column value wrap into two lines.
  const std::string url = "https://example.org/a b";
  // Each wrapped line links to the whole address; a sequence is never cut and never counted.
  EXPECT_EQ(field_row_text(10, "url", url, url), "url          " + core::osc8_hyperlink(url, "https://example.org/a") +
                                                     "\n             " + core::osc8_hyperlink(url, "b") + "\n");
  const core::DatasetNode node{{{"url", "https://example.org/records/1 of the ocean survey"}}, {}};
  // {40, true} turns hyperlinks on at width 40.
  const std::string linked = report_text(node, {}, {40, true});
  const std::string full = "https://example.org/records/1 of the ocean survey";
  EXPECT_EQ(linked, "url          " + core::osc8_hyperlink(full, "https://example.org/records/1") + "\n             " +
                        core::osc8_hyperlink(full, "of the ocean survey") + "\n");
  // Without links the same address wraps at the same place, so the escape sequences never count
  // towards the width.
  EXPECT_EQ(report_text(node, {}, {40, false}),
            "url          https://example.org/records/1\n             of the ocean survey\n");
}

TEST(InspectReport, FileAddressesAreLinksOnlyWhenAsked) {
  const std::vector<core::FileEntry> files{file("a", std::nullopt, std::nullopt, "https://example.org/a")};
  const core::DatasetNode node{{{"name", "N"}}, {}};
  // In a pipe the link follows the name on the same line.
  EXPECT_EQ(lines_of(report_text(node, files, {std::nullopt, true})).at(1),
            "files        a  " + core::osc8_hyperlink("https://example.org/a"));
  EXPECT_EQ(lines_of(report_text(node, files, {100, true})).at(3),
            "               " + core::osc8_hyperlink("https://example.org/a"));
  EXPECT_EQ(lines_of(report_text(node, files, {100, false})).at(3), "               https://example.org/a");
}

TEST(ColumnWidth, CountsCharactersNotBytes) {
  const std::vector<core::FileEntry> files{file("données.csv", std::nullopt), file("a", std::nullopt)};
  // The first name is 11 characters but takes more bytes, and the widest name sets the width.
  EXPECT_EQ(column_width(files, [](const core::FileEntry& f) { return f.name.value_or(""); }), 11u);
  // With no files there is no column to size, which is nullopt rather than zero.
  EXPECT_EQ(column_width({}, [](const core::FileEntry& f) { return f.name.value_or(""); }), std::nullopt);
}

TEST(InspectDocument, DatasetFilesSchemaAndUrl) {
  auto files = three_files();
  const json document = json::parse(document_text("https://example.org/d", report_node(), files, true));
  EXPECT_EQ(document["schema"], "quorvane-inspect/1");
  EXPECT_EQ(document["url"], "https://example.org/d");
  // The dataset is the node as given; the graph that resolved its references is not included.
  EXPECT_EQ(document["dataset"], report_node().node);
  // Each file object holds only the fields that are present, so the size text of the second entry
  // never appears.
  EXPECT_EQ(document["files"], json::parse(std::string(R"([
    {"name": "heat.csv", "format": "text/csv", "size_bytes": 1500000000, "checksum": ")") +
                                           sha + R"(",
     "url": "https://example.org/f/heat.csv"},
    {"url": "https://example.org/f/b"},
    {"name": "readme.txt"}])"));
  // Compact output is one line with keys in sorted order, the order in which the JSON library
  // serialises objects.
  EXPECT_EQ(document_text("u", core::DatasetNode{{{"name", "N"}}, {}}, {}, false),
            R"({"dataset":{"name":"N"},"files":[],"schema":"quorvane-inspect/1","url":"u"})"
            "\n");
}

// Although the writer streams its output, it must match the library's dump of the same tree byte
// for byte, in both layouts.
TEST(InspectDocument, WrittenAsItIsMadeItIsTheTreesOwnBytes) {
  core::DatasetNode odd = report_node();
  // Quotes, a backslash, control characters, a byte that is not valid UTF-8 and a non-ASCII
  // character each test the writer's escaping.
  odd.node["name"] = "quote \" back \\ tab\t nl\n bad \xff byte, caf\u00e9";
  odd.node["empty"] = json::object();
  odd.node["none"] = json::array();
  odd.node["numbers"] = json::array({1, -2, 2.5, true, nullptr});
  struct Case {
    const char* what;
    core::DatasetNode node;
    std::vector<core::FileEntry> files;
  };
  const Case cases[] = {
      {"report", report_node(), three_files()},
      {"no files", report_node(), {}},
      {"odd values", odd, {file("n\u00e4me \"q\"", 7)}},
      {"bare node", core::DatasetNode{json::object(), {}}, {}},
  };
  // Quotes in the address test the escaping of the top-level url field as well.
  const std::string url = "https://example.org/d?a=\"b\"";
  for (const auto& c : cases) {
    // The tree the document stands for, built apart from the writer.
    json files = json::array();
    for (const auto& f : c.files) {
      json object = json::object();
      if (f.name) object["name"] = *f.name;
      if (f.format) object["format"] = *f.format;
      if (f.size_bytes) object["size_bytes"] = *f.size_bytes;
      if (f.checksum) object["checksum"] = *f.checksum;
      if (f.url) object["url"] = *f.url;
      if (f.includes) object["includes"] = *f.includes;
      files.push_back(std::move(object));
    }
    const json tree = {{"schema", "quorvane-inspect/1"}, {"url", url}, {"dataset", c.node.node}, {"files", files}};
    for (const bool pretty : {false, true}) {
      const std::string expected =
          tree.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      EXPECT_EQ(document_text(url, c.node, c.files, pretty), expected) << c.what << (pretty ? " pretty" : " compact");
    }
  }
}

TEST(InspectReport, AFailedWriteEndsTheReport) {
  // 20000 files make the output far longer than any single piece.
  std::vector<core::FileEntry> many(20000, file("a-file-with-a-long-name.csv", 1234));
  std::size_t writes = 0;
  const auto failing = [&writes](std::string_view) -> core::Status {
    ++writes;
    return core::fail(core::error_from_io(EPIPE));
  };
  EXPECT_FALSE(write_inspect_report(report_node(), walk_files(many), {std::nullopt, false}, failing));
  EXPECT_FALSE(write_inspect_document("u", report_node(), walk_files(many), false, failing));
  // Each writer stops at its first failed write, so the two calls make exactly one write each.
  EXPECT_EQ(writes, 2u);
}

TEST(InspectReport, AnOverLongNameIsCutLikeADescription) {
  std::string huge;
  while (huge.size() < 4'000'000) huge += "word ";
  const auto cut = shown_name(huge);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, *core::clip_text(huge, core::description_limit));
  // Clipping may add at most three characters past the limit.
  EXPECT_LE(core::char_count(*cut), core::description_limit + 3);
  // Names of ordinary length are shown as the page wrote them, markup and all.
  EXPECT_EQ(shown_name("A &amp; B  <i>x</i>"), "A &amp; B  <i>x</i>");
  EXPECT_EQ(shown_name(std::nullopt), std::nullopt);
  EXPECT_EQ(lines_of(report_text(core::DatasetNode{{{"name", huge}}, {}}, {}, {std::nullopt, false})),
            std::vector<std::string>{"name         " + *cut});

  json node = {{"name", huge}, {"schema:name", huge}, {"description", huge}, {"other", "Short"}};
  // clip_long_name cuts both the plain and the schema: prefixed name and leaves every other key,
  // the description included, untouched.
  clip_long_name(node);
  EXPECT_EQ(node["name"], *cut);
  EXPECT_EQ(node["schema:name"], *cut);
  EXPECT_EQ(node["description"], huge);
  json plain = {{"name", "A &amp; B"}};
  clip_long_name(plain);
  EXPECT_EQ(plain["name"], "A &amp; B");
}

TEST(PageMetadataCeiling, AFewTimesThePageWithinTheFloorAndThePool) {
  // The ceiling is three times the page size, kept between a 48 MiB floor and answer_memory_limit:
  // 1 MiB gives 3 MiB, which rises to the floor, and 54 MiB gives 162 MiB.
  EXPECT_EQ(page_metadata_ceiling(0), std::size_t{48} << 20);
  EXPECT_EQ(page_metadata_ceiling(std::size_t{1} << 20), std::size_t{48} << 20);
  EXPECT_EQ(page_metadata_ceiling(std::size_t{54} << 20), std::size_t{162} << 20);
  // 1 GiB gives 3 GiB, which is capped at the limit.
  EXPECT_EQ(page_metadata_ceiling(std::size_t{1} << 30), core::answer_memory_limit);
  // Even the largest size still gives the limit, so the tripling cannot wrap round to a small
  // ceiling.
  EXPECT_EQ(page_metadata_ceiling(std::numeric_limits<std::size_t>::max()), core::answer_memory_limit);
}

TEST(InspectErrors, APageTooLargeNamesTheBound) {
  const core::Error error =
      error_from_inspect(InspectError::too_large("https://example.org/d", "its metadata would take more than 2 MiB"));
  EXPECT_EQ(error.message(),
            "the metadata of https://example.org/d is too large to read\n  Try:   open it in a browser to see its "
            "files");
  // The text naming the bound passes through unchanged as the only cause.
  EXPECT_EQ(error.causes(), std::vector<std::string>{"its metadata would take more than 2 MiB"});
}

}  // namespace
}  // namespace quorvane::commands
