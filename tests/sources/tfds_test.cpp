/*
 * Checks the TensorFlow Datasets source, which downloads one catalog overview page, turns the
 * links of its All datasets listing into records and searches them locally. listing builds small
 * pages by hand so each parsing rule can be tried alone. The real-layout test reads a stored page,
 * and the download test fetches through the HTTP fixture and searches the result with the engine's
 * local search.
 */
#include "sources/tfds.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "engine/local_search.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// A listing with the sections given, each a list of links; a link is written as given, so it
// brings its own closing quote or leaves it out.
std::string listing(const std::vector<std::pair<std::string, std::vector<std::string>>>& sections) {
  // Every listing opens with this heading; its 39 bytes are what substr(39) below cuts off to
  // leave the sections alone.
  std::string page = "<h2 id=\"all_datasets\">All datasets</h2>";
  for (const auto& [name, links] : sections) {
    page += "<h3 data-text=\"" + name + "\">" + name + "</h3><ul>";
    // Only '>' is appended after the link text, so each caller decides whether href gets its
    // closing quote.
    for (const auto& link : links) page += "<li><a href=\"/datasets/catalog/" + link + "></a></li>";
    page += "</ul>";
  }
  return page;
}

TEST(TfdsRequest, AsksTheOverviewPage) {
  const auto request = tfds_request(nullptr);
  EXPECT_EQ(request.url, "https://www.tensorflow.org/datasets/catalog/overview");
  EXPECT_EQ(request.method, core::Method::Get);
  // Downloading the whole page gets 90 s, against 15 s for a live search.
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(TfdsCatalog, NamesOfTheRealPageLayout) {
  const auto result = read_tfds_catalog(testing::source_text_fixture("tfds_overview_page.html"));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  for (const auto& record : *result) {
    // The link target is rebuilt from the title, so the title is the catalog name itself.
    EXPECT_EQ(record.url, "https://www.tensorflow.org/datasets/catalog/" + record.title);
    seen.emplace_back(record.title, record.description);
  }
  // A description joins with ", " each section the name was found in, in page order: cifar10 sits
  // under both Image and Image classification. A record may also carry no description at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"accentdb", "Audio"},
      {"librispeech", "Audio"},
      {"speech_commands", "Audio"},
      {"cifar10", "Image, Image classification"},
      {"mnist", "Image"},
      {"oxford_flowers102", "Image"},
      {"imagenet2012", "Image classification"},
      {"ogbg_molpcba", std::nullopt},
  };
  EXPECT_EQ(seen, expected);
}

TEST(TfdsCatalog, LinkAndSectionRules) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::pair<std::string, std::optional<std::string>>> records;
  };
  // Names with a hyphen, slash, capital or space, and the overview page itself, are not datasets;
  // of six links only ok_1 counts. A name twice in one section gives one record whose description
  // repeats the section. The listing starts at the quoted "all_datasets" text even without its h2
  // tag, links before it or before the first section are dropped, and a section marker needs its
  // quoted value.
  const Case cases[] = {
      {"names of other forms are no datasets",
       listing({{"Text", {"a-b\"", "a/b\"", "Abc\"", "overview\"", "x y\"", "ok_1\""}}}),
       {{"ok_1", "Text"}}},
      {"twice in one section lists it twice", listing({{"Text", {"wiki\"", "wiki\""}}}), {{"wiki", "Text, Text"}}},
      {"a link without its closing quote", listing({{"Text", {"wiki>"}}}), {}},
      {"the list ends at its closing tag",
       listing({{"Text", {"wiki\""}}}) + "<a href=\"/datasets/catalog/after_list\">",
       {{"wiki", "Text"}}},
      {"a section without a list still has its links up to the next section",
       "\"all_datasets\"<h3 data-text=\"Video\"><a href=\"/datasets/catalog/ucf101\">",
       {{"ucf101", "Video"}}},
      {"links before the first section belong to none",
       "\"all_datasets\"<a href=\"/datasets/catalog/early\">" + listing({{"Text", {"late\""}}}).substr(39),
       {{"late", "Text"}}},
      {"links before the listing do not count",
       "<a href=\"/datasets/catalog/before\">" + listing({{"Text", {"after\""}}}),
       {{"after", "Text"}}},
      {"a section marker without its quote", "\"all_datasets\"<h3 data-text=Text><a href=\"/datasets/catalog/x\">", {}},
      {"a section name without its closing quote", "\"all_datasets\"<h3 data-text=\"Text", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_tfds_catalog(c.page);
    // Every case that yields no record expects this same shape failure, so a page from which
    // nothing is read counts as having no listing.
    if (c.records.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), core::FailureKind::shape("no All Datasets listing on the overview page"));
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    for (const auto& record : *result) seen.emplace_back(record.title, record.description);
    EXPECT_EQ(seen, c.records);
  }
}

TEST(TfdsCatalog, APageWithoutTheListingIsAShapeFailure) {
  // An empty page, an id without quotes and a listing without links all give the same failure.
  for (const std::string_view page : {"", "<h2 id=all_datasets>All</h2><a href=\"/datasets/catalog/mnist\">",
                                      "<h2 id=\"all_datasets\">All datasets</h2>"}) {
    SCOPED_TRACE(page);
    const auto result = read_tfds_catalog(page);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no All Datasets listing on the overview page"));
  }
}

class TfdsDownload : public testing::HttpFixture {};

TEST_F(TfdsDownload, CatalogueIsDownloadedAndSearchedLocally) {
  script_route("www.tensorflow.org",
               json::array({{{"status", 200}, {"body", testing::source_text_fixture("tfds_overview_page.html")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Marking the request count first lets since(mark) show the single page fetch and nothing else.
  const std::size_t mark = net_.http_requests().size();
  const auto catalog = list_tfds(context);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/datasets/catalog/overview");
  // The search runs over the downloaded records without another request; of the stored page, only
  // speech_commands matches "speech".
  const auto hits = engine::search_catalog(*catalog, "speech", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().title, "speech_commands");
}

}  // namespace
}  // namespace quorvane::sources
