/*
 * Tests how a dataset's distribution entries become FileEntry records. collect_distributions
 * gathers the raw values under the distribution keys, resolving @id references against the graph.
 * read_distribution_file then walks those values with a cursor the caller keeps, returning the
 * next entry that has a usable field. Further cases check each field's parsing: sizes, checksums,
 * formats, names and addresses. size_with_units is also tested on its own.
 */
#include "core/distribution.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane::core {
namespace {

using nlohmann::json;

// The value a size saturates to when its number is too large for 64 bits.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Reads entries until read_distribution_file returns nothing. Values that yield no entry are
// passed over inside the call, so an empty result marks the end; it does not stop at the first
// value without fields.
std::vector<FileEntry> files_of(const DatasetNode& node) {
  const auto values = collect_distributions(node);
  std::vector<FileEntry> files;
  std::size_t at = 0;
  while (auto file = read_distribution_file(node, values, at)) files.push_back(std::move(*file));
  return files;
}

// Parses the dataset object and the graph array from JSON text; the graph defaults to an empty
// list.
DatasetNode node_with(const char* dataset, const char* graph = "[]") {
  return DatasetNode{json::parse(dataset), json::parse(graph).get<std::vector<json>>()};
}

TEST(DistributionValues, ListsObjectsStringsAndReferences) {
  struct Case {
    const char* what;
    const char* dataset;
    const char* graph;
    std::size_t values;
    std::vector<std::string> urls;
  };
  // values counts every raw value collected, including ones that yield no entry, so it can exceed
  // the url count. For example, three bare strings with one empty give 3 values but 2 urls. The
  // nested list is one value and no entry.
  const Case cases[] = {
      {"one object, not a list",
       R"({"distribution": {"contentUrl": "https://x.example/a.csv"}})",
       "[]",
       1,
       {"https://x.example/a.csv"}},
      {"distribution before distributions",
       R"({"distributions": ["https://x.example/2"], "distribution": ["https://x.example/1"]})",
       "[]",
       2,
       {"https://x.example/1", "https://x.example/2"}},
      {"bare strings, an empty one passed over",
       R"({"distribution": ["https://x.example/a", "", "https://x.example/b"]})",
       "[]",
       3,
       {"https://x.example/a", "https://x.example/b"}},
      {"prefixed keys",
       R"({"schema:distribution": [{"schema:contentUrl": "https://x.example/p"}]})",
       "[]",
       1,
       {"https://x.example/p"}},
      {"a reference replaced by its graph node",
       R"({"distribution": [{"@id": "#file"}]})",
       R"([{"@id": "#file", "@type": "DataDownload", "contentUrl": "https://x.example/g"}])",
       1,
       {"https://x.example/g"}},
      {"nested lists are not flattened", R"({"distribution": [["https://x.example/n"]]})", "[]", 1, {}},
      {"none at all", R"({"name": "D"})", "[]", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DatasetNode node = node_with(c.dataset, c.graph);
    EXPECT_EQ(collect_distributions(node).size(), c.values);
    std::vector<std::string> urls;
    // value_or("?") makes an entry that has no url show up as a mismatch instead of vanishing from
    // the list.
    for (const auto& file : files_of(node)) urls.push_back(file.url.value_or("?"));
    EXPECT_EQ(urls, c.urls);
  }
}

TEST(DistributionFile, EveryFieldFromItsProperty) {
  const DatasetNode node = node_with(R"({"distribution": [{
      "@type": "DataDownload",
      "name": " heat.csv ",
      "encodingFormat": "text/csv",
      "contentSize": "1.5 GB",
      "sha256": "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789",
      "md5": "0123456789abcdef0123456789abcdef",
      "contentUrl": "https://x.example/heat.csv",
      "includes": "data/*.csv"
    }, {
      "@type": "FileSet", "fileFormat": {"@id": "#csv"}, "contentSize": "1,5 GB"
    }]})",
                                     R"([{"@id": "#csv", "name": "CSV"}])");
  // The first item is read completely. "1.5 GB" becomes 1'500'000'000 bytes and the name is
  // trimmed of its spaces. The sha256 is lowered, prefixed with "sha256:" and chosen over the md5.
  FileEntry full;
  full.size_bytes = 1'500'000'000;
  full.name = "heat.csv";
  full.format = "text/csv";
  full.checksum = "sha256:abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  full.url = "https://x.example/heat.csv";
  full.includes = "data/*.csv";
  // The second item keeps only raw size text, because "1,5 GB" has a comma that size_with_units
  // refuses. Its fileFormat reference #csv resolves to the graph node named CSV.
  FileEntry unread;
  unread.format = "CSV";
  unread.size_text = "1,5 GB";
  EXPECT_EQ(files_of(node), (std::vector<FileEntry>{full, unread}));
}

TEST(DistributionFile, SizesChecksumsFormatsAndAddresses) {
  struct Case {
    const char* what;
    json item;
    FileEntry expected;
  };
  // Builds an expected entry by starting from a default FileEntry and setting only the fields a
  // case names.
  auto with = [](auto&& set) {
    FileEntry entry;
    set(entry);
    return entry;
  };
  // sha is 64 upper-case hex digits, the length a sha256 must have.
  const std::string sha = std::string(64, 'A');
  const Case cases[] = {
      {"size as a number", {{"contentSize", 1234}}, with([](FileEntry& e) { e.size_bytes = 1234; })},
      {"size as digits", {{"contentSize", "1234"}}, with([](FileEntry& e) { e.size_bytes = 1234; })},
      {"a fraction without unit", {{"contentSize", "12.5"}}, with([](FileEntry& e) { e.size_bytes = 12; })},
      {"binary unit", {{"contentSize", "2 KiB"}}, with([](FileEntry& e) { e.size_bytes = 2048; })},
      {"bytes spelled out", {{"contentSize", "10 bytes"}}, with([](FileEntry& e) { e.size_bytes = 10; })},
      {"unit without space", {{"contentSize", "500MB"}}, with([](FileEntry& e) { e.size_bytes = 500'000'000; })},
      {"a negative text keeps its text", {{"contentSize", "-5"}}, with([](FileEntry& e) { e.size_text = "-5"; })},
      {"two dots", {{"contentSize", "1.2.3"}}, with([](FileEntry& e) { e.size_text = "1.2.3"; })},
      {"far too large saturates", {{"contentSize", 1e30}}, with([](FileEntry& e) { e.size_bytes = u64_max; })},
      {"a negative number keeps its text", {{"contentSize", -3}}, with([](FileEntry& e) { e.size_text = "-3"; })},
      {"upper-case sha256 is lowered", {{"sha256", sha}}, with([&](FileEntry& e) {
         // The same digits lowered and given the "sha256:" prefix.
         e.checksum = "sha256:" + std::string(64, 'a');
       })},
      {"a short sha256 leaves room for md5",
       {{"sha256", std::string(63, 'a')}, {"md5", "0123456789ABCDEF0123456789ABCDEF"}},
       with([](FileEntry& e) { e.checksum = "md5:0123456789abcdef0123456789abcdef"; })},
      {"a non-hex sha256 and no md5", {{"sha256", std::string(63, 'a') + "g"}, {"name", "n"}}, with([](FileEntry& e) {
         // A 64-character value that contains a non-hex character is dropped. The name keeps the
         // entry from being passed over as empty.
         e.name = "n";
       })},
      {"a checksum under another name", {{"sha1", std::string(40, 'a')}, {"name", "n"}}, with([](FileEntry& e) {
         // sha1 is not among the checksum properties read, so only the name remains.
         e.name = "n";
       })},
      {"first usable contentUrl of a list",
       {{"contentUrl", json::array({"", "https://x.example/b"})}},
       with([](FileEntry& e) { e.url = "https://x.example/b"; })},
      {"url when contentUrl gives nothing",
       {{"contentUrl", ""}, {"url", "https://x.example/u"}},
       with([](FileEntry& e) { e.url = "https://x.example/u"; })},
      {"an @id that is an address", {{"@id", "https://x.example/id"}}, with([](FileEntry& e) {
         // An @id that is an absolute address serves as the url; the fragment case just below
         // gives none.
         e.url = "https://x.example/id";
       })},
      {"an @id that is a fragment", {{"@id", "#file"}, {"name", "n"}}, with([](FileEntry& e) { e.name = "n"; })},
      {"encodingFormat hides fileFormat even when empty",
       {{"encodingFormat", ""}, {"fileFormat", "csv"}, {"name", "n"}},
       with([](FileEntry& e) { e.name = "n"; })},
      {"fileFormat when there is no encodingFormat",
       {{"fileFormat", json::array({"text/csv", "gzip"})}},
       with([](FileEntry& e) { e.format = "text/csv, gzip"; })},
      {"a name given as a list is no name",
       {{"name", json::array({"a"})}, {"contentUrl", "https://x.example/l"}},
       with([](FileEntry& e) { e.url = "https://x.example/l"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each item is wrapped as the only distribution of a dataset with an empty graph.
    const DatasetNode node{json{{"distribution", json::array({c.item})}}, {}};
    const auto files = files_of(node);
    // Every case has at least one readable field, so exactly one entry must come back.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], c.expected);
  }
}

TEST(DistributionFile, ValuesWithNoFieldArePassedOver) {
  const DatasetNode node = node_with(R"({"distribution": [{"@type": "DataDownload"}, 7, null, true,
                                                           {"name": "kept"}]})");
  const auto files = files_of(node);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "kept");
  // All five values are collected; four of them yield no entry and are passed over by the reader.
  EXPECT_EQ(collect_distributions(node).size(), 5u);
}

TEST(SizeWithUnits, UnitTableAndNumberRules) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const std::optional<std::uint64_t> none;
  // Decimal units multiply by powers of 1000 and the i-units by powers of 1024; case and
  // surrounding spaces are ignored. Fractions round half up, so "1.5 B" gives 2 and "2.5 B" gives
  // 3. "100000000 PB" saturates to u64_max. A bare number such as "12" gives nothing here,
  // although contentSize accepts it.
  const Case cases[] = {
      {"1.5 GB", 1'500'000'000},
      {"1.5 gb", 1'500'000'000},
      {"2 KiB", 2048},
      {"3 MiB", 3 * 1048576ull},
      {"1 TiB", 1ull << 40},
      {"1 PiB", 1ull << 50},
      {"2 PB", 2'000'000'000'000'000},
      {"7 b", 7},
      {"10 bytes", 10},
      {"1.5 B", 2},
      {"2.5 B", 3},
      {"0 KB", 0},
      {"500MB", 500'000'000},
      {"5  kb ", 5000},
      {"100000000 PB", u64_max},
      {"12", none},
      {"1.2.3", none},
      {". MB", none},
      {"MB", none},
      {"1,5 GB", none},
      {"5 bits", none},
      {"5 KBs", none},
      {"-5 MB", none},
  };
  for (const auto& c : cases) EXPECT_EQ(size_with_units(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvane::core
