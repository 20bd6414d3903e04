/*
 * Tests the AWS Open Data registry source, which fetches the registry home page in one request and
 * turns each dataset block of its HTML into a record, leaving search to be done locally. block()
 * writes a block as it follows `<div id="` on the page: the id, then the class, a heading link and
 * the body. The tests cover the request, the fixture page, the rules for a single block, pages
 * that hold no block, and a scripted download that is then searched with engine::search_catalog.
 */
#include "sources/aws.h"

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

// A block as the page holds it after `<div id="`.
std::string block(std::string_view id, std::string_view inner, std::string_view cls = "dataset") {
  return fmt::format("{}\" class=\"{}\">\n  <h3><a href=\"/{}/\">Title of {}</a></h3>\n{}\n</div>", id, cls, id, id,
                     inner);
}

TEST(AwsRequest, AsksTheHomePage) {
  const auto request = aws_request(nullptr);
  EXPECT_EQ(request.url, "https://registry.opendata.aws/");
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(AwsCatalog, DatasetBlocksOfTheRealPageLayout) {
  const auto result = read_aws_catalog(testing::source_text_fixture("aws_registry_page.html"));
  ASSERT_TRUE(result.ok()) << result.error();
  // The fixture holds three dataset blocks, and the third has no paragraph that yields a
  // description.
  ASSERT_EQ(result->size(), 3u);

  // The first record is compared whole against new_dataset plus a description, so every other
  // field must be left as new_dataset sets it.
  core::Dataset ghcn = core::new_dataset("NOAA Global Historical Climatology Network Daily (GHCN-D)",
                                         "https://registry.opendata.aws/noaa-ghcn/");
  ghcn.description =
      "Global Historical Climatology Network - Daily is a dataset from NOAA that contains daily observations over "
      "global land areas & stations.";
  EXPECT_EQ((*result)[0], ghcn);

  EXPECT_EQ((*result)[1].url, "https://registry.opendata.aws/sentinel-2/");
  EXPECT_EQ((*result)[1].description, "The Sentinel-2 mission is a land monitoring constellation of two satellites.");

  EXPECT_EQ((*result)[2].title, "Open Images Dataset");
  EXPECT_EQ((*result)[2].description, std::nullopt);
}

TEST(AwsCatalog, BlockRules) {
  struct Case {
    const char* name;
    std::string block;
    std::optional<std::string> description;  // "-": no record
  };
  // The description comes from the first paragraph that survives these rules. Badge paragraphs,
  // lone-link paragraphs, unclosed paragraphs and punctuation-only paragraphs are passed over, and
  // inline tags are stripped. The class must be exactly dataset, and white space before the class
  // is accepted.
  const Case cases[] = {
      {"badge, lone link, then text",
       block("a", "<p><span class=\"label\">x</span></p>\n<p><a href=\"/x\">link</a></p>\n<p>The text.</p>"),
       "The text."},
      {"link followed by text is a description", block("a", "<p><a href=\"/x\">Link</a> and <b>more</b></p>"),
       "Link and more"},
      {"paragraph without an end", block("a", "<p>Open\n<p>Closed.</p>"), "Closed."},
      {"only punctuation", block("a", "<p> -- &amp; </p><p>Zahlen 123</p>"), "Zahlen 123"},
      {"letters of another script", block("a", "<p>海洋</p>"), "海洋"},
      {"no paragraph", block("a", "<div>none</div>"), std::nullopt},
      {"another class", block("a", "<p>x</p>", "navbar"), "-"},
      {"class with a longer name", block("a", "<p>x</p>", "dataset-list"), "-"},
      {"no heading link", "a\" class=\"dataset\"><h3>Plain</h3><p>x</p>", "-"},
      {"no quote at all", "a class=dataset", "-"},
      {"link text missing its end", "a\" class=\"dataset\"><h3><a href=\"/a/\">Title</h3>", "-"},
      {"white space before the class", "a\"\n\t class=\"dataset\"><h3><a href=\"/a/\">T</a></h3>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = aws_block_to_dataset(c.block);
    // The text - never occurs as a description, so here it marks the cases that must give no
    // record.
    if (c.description == "-") {
      EXPECT_EQ(record, std::nullopt);
      continue;
    }
    ASSERT_TRUE(record);
    // Every kept case uses id a, so each one expects the same url.
    EXPECT_EQ(record->url, "https://registry.opendata.aws/a/");
    EXPECT_EQ(record->description, c.description);
  }
}

TEST(AwsCatalog, APageWithoutDatasetsIsAShapeFailure) {
  // An empty page, a page with only a navbar block, and a dataset div that lacks the `id="` start
  // all count as having no blocks.
  for (const std::string_view page : {"", "<html><div id=\"header\" class=\"navbar\"></div></html>",
                                      "<div class=\"dataset\"><h3><a href=\"/x/\">X</a></h3></div>"}) {
    SCOPED_TRACE(page);
    const auto result = read_aws_catalog(page);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no dataset blocks on the registry page"));
  }
}

class AwsDownload : public testing::HttpFixture {};

TEST_F(AwsDownload, CatalogueIsDownloadedAndSearchedLocally) {
  script_route("registry.opendata.aws",
               json::array({{{"status", 200}, {"body", testing::source_text_fixture("aws_registry_page.html")}}}));
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // The mark limits since(mark) to the requests that list_aws sends.
  const std::size_t mark = net_.http_requests().size();
  const auto catalog = list_aws(context);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/");
  // Land monitoring appears only in the Sentinel-2 description, so a single hit shows the
  // downloaded list is searched by its descriptions.
  const auto hits = engine::search_catalog(*catalog, "land monitoring", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().title, "Sentinel-2");
}

}  // namespace
}  // namespace quorvane::sources
