// Two adapters through the fake network: a dataset that Zenodo holds and the Hub mirrors, with its
// DOI as a tag, comes out of the merge as one result of both sources.
#include <gtest/gtest.h>

#include "core/run_context.h"
#include "engine/merge.h"
#include "sources/huggingface.h"
#include "sources/zenodo.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Gives the test the fixture's net_, whose script decides the answers, and agent_, which the
// source context is built from.
class SharedDoi : public testing::HttpFixture {};

TEST_F(SharedDoi, ZenodoAndHubRecordsOfOneDoiMerge) {
  // Two Zenodo hits: the first carries the DOI and a record page, while the second has neither and
  // stays a separate result.
  const json zenodo_page = {
      {"hits",
       {{"hits", json::array({{{"id", 4711},
                               {"doi", "10.5281/zenodo.4711"},
                               {"links", {{"self_html", "https://zenodo.org/records/4711"}}},
                               {"metadata", {{"title", "Coral reef survey"}, {"description", "Transects 2010-2020"}}}},
                              {{"id", 4712}, {"metadata", {{"title", "Unrelated soils"}}}}})}}},
      {"links", json::object()}};
  // The Hub record names the same DOI in a doi: tag with an upper-case suffix, so the merge has to
  // match DOIs regardless of case. Its license: tag is the only licence either source gives.
  const json hub_page = json::array({{{"id", "reefs/coral-survey"},
                                      {"author", "reefs"},
                                      {"downloads", 12},
                                      {"tags", {"license:cc-by-4.0", "doi:10.5281/ZENODO.4711"}}}});
  // Each host is scripted with one 200 answer carrying the page above.
  net_.script({{"routes",
                {{{"host", "zenodo.org"}, {"responses", {{{"status", 200}, {"json", zenodo_page}}}}},
                 {{"host", "huggingface.co"}, {"responses", {{{"status", 200}, {"json", hub_page}}}}}}}});
  const core::Credentials credentials;
  const std::filesystem::path cache;
  // Empty credentials and an empty cache path.
  const core::SourceContext context{agent_, credentials, cache, false};

  auto zenodo = search_zenodo(context, "coral", 10);
  auto hub = search_huggingface(context, "coral", 10);
  ASSERT_TRUE(zenodo.ok()) << zenodo.error();
  ASSERT_TRUE(hub.ok()) << hub.error();
  std::vector<engine::SourceDatasets> answers;
  answers.push_back({"zenodo", std::move(zenodo).value()});
  answers.push_back({"huggingface", std::move(hub).value()});
  // Two results are expected: the merged coral survey and Unrelated soils. The shared one lists
  // its sources in answer order and takes its url and lower-case DOI from Zenodo, with the licence
  // filled in from the Hub record.
  const auto merged = engine::merge_results(std::move(answers));

  ASSERT_EQ(merged.size(), 2u);
  const auto shared =
      std::find_if(merged.begin(), merged.end(), [](const engine::MergedResult& r) { return r.sources.size() == 2; });
  ASSERT_NE(shared, merged.end());
  EXPECT_EQ(shared->sources, (std::vector<std::string>{"zenodo", "huggingface"}));
  EXPECT_EQ(shared->dataset.url, "https://zenodo.org/records/4711");
  EXPECT_EQ(shared->dataset.doi, "10.5281/zenodo.4711");
  EXPECT_EQ(shared->dataset.license, "cc-by-4.0");
}

}  // namespace
}  // namespace quorvane::sources
