// The family readers' glue through the fake network: request out, answer read, failures unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "sources/ckan.h"
#include "sources/dataverse.h"
#include "sources/nada.h"
#include "sources/socrata.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

const CkanConfig portal{"https://ckan.portal.test/api/3/action", "https://www.portal.test/dataset/", false};

// One family's search with its base already bound, plus the path it should request, the answer to
// script and the link expected on the single record read back.
struct FamilyCase {
  const char* family;
  std::function<SourceAnswer(std::shared_ptr<core::HttpAgent>)> search;
  const char* path;
  json answer;
  const char* url;
};

// Every base sits on ckan.portal.test, so one scripted route serves all four families. NADA builds
// its link from the base and the row id, giving .../index.php/catalog/7, while Dataverse and
// Socrata copy the link from the answer.
std::vector<FamilyCase> cases() {
  return {
      {"CKAN",
       [](auto agent) { return ckan_family_search(agent, portal, "rivers", 10); },
       "/api/3/action/package_search",
       {{"success", true}, {"result", {{"results", json::array({{{"name", "rivers"}, {"title", "Rivers"}}})}}}},
       "https://www.portal.test/dataset/rivers"},
      {"Dataverse",
       [](auto agent) { return dataverse_family_search(agent, "https://ckan.portal.test", "rivers", 10); },
       "/api/search",
       {{"data", {{"items", json::array({{{"name", "Rivers"}, {"url", "https://doi.org/10.1234/r"}}})}}}},
       "https://doi.org/10.1234/r"},
      {"NADA",
       [](auto agent) { return nada_family_search(agent, "https://ckan.portal.test/index.php", "rivers", 10); },
       "/index.php/api/catalog/search",
       {{"result", {{"rows", json::array({{{"id", 7}, {"title", "Rivers"}}})}}}},
       "https://ckan.portal.test/index.php/catalog/7"},
      {"Socrata",
       [](auto agent) { return socrata_family_search(agent, "https://ckan.portal.test", "rivers", 10); },
       "/api/catalog/v1",
       {{"results", json::array({{{"resource", {{"name", "Rivers"}}}, {"link", "https://x.portal.test/d/1"}}})}},
       "https://x.portal.test/d/1"},
  };
}

class FamilySearch : public testing::HttpFixture {};

// The request count is marked before each search, so since(mark) holds only that family's
// exchange: one GET with an Accept of application/json.
TEST_F(FamilySearch, SendsTheRequestAndReadsTheAnswer) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.family);
    script_route("ckan.portal.test", json::array({{{"status", 200}, {"json", c.answer}}}));
    const std::size_t mark = net_.http_requests().size();
    const auto result = c.search(agent_);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].title, "Rivers");
    EXPECT_EQ((*result)[0].url, c.url);
    const auto sent = since(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], c.path);
    EXPECT_EQ(header(sent[0], "Accept"), "application/json");
  }
}

// A 404 comes back as the same status failure. A 200 whose body is HTML comes back as a shape
// failure whose text starts with "not JSON".
TEST_F(FamilySearch, FailuresOfTheExchangeComeBackUnchanged) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.family);
    script_route("ckan.portal.test", json::array({{{"status", 404}, {"body", "gone"}}}));
    auto result = c.search(agent_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::status(404));

    // The route is scripted again before the second call, so that call gets the HTML answer.
    script_route("ckan.portal.test", json::array({{{"status", 200}, {"body", "<html>maintenance</html>"}}}));
    result = c.search(agent_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), core::FailureKind::Kind::Shape);
    EXPECT_TRUE(result.error().text().starts_with("not JSON")) << result.error().text();
  }
}

}  // namespace
}  // namespace quorvane::sources
