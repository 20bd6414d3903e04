// The live rows as the runner asks them: through the registry, over the fake network, their answers
// merged as a search merges them.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/run_context.h"
#include "engine/merge.h"
#include "sources/registry.h"
#include "support/http_fixture.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Fixture for asking registered live rows over the scripted network; each test scripts `net_`
// routes first, then calls `ask` once per source.
class LiveRows : public testing::HttpFixture {
 protected:
  // Looks the row up by id, takes the `Live` alternative of its kind, and runs that row's own
  // search with a context built from the fixture members. `std::get` throws if the row is not
  // live, which fails the test.
  SourceAnswer ask(std::string_view id, std::string_view query, std::uint64_t limit) {
    const SourceSpec* row = find_source(id);
    EXPECT_NE(row, nullptr) << id;
    // An unknown id has already failed the test above; returning a failure instead of
    // dereferencing null lets the caller's `ok()` assertion report it.
    if (row == nullptr) return core::fail(core::FailureKind::shape("no row"));
    const auto& live = std::get<kind::Live>(row->kind);
    // Built anew on each call, so any change to `credentials_` or `cache_dir_` made before `ask`
    // is seen by the row.
    const core::SourceContext context{agent_, credentials_, cache_dir_, false};
    return live.search(context, query, limit);
  }

  // Left empty, so every row here is asked without keys.
  core::Credentials credentials_;
  // A path that does not exist, given to every context in place of a real cache directory.
  std::filesystem::path cache_dir_ = "/nonexistent";
};

// Three records go in and two come out: DataCite's single record and OpenAIRE's first record name
// the same DOI, while OpenAIRE's second record has no DOI and stays on its own.
TEST_F(LiveRows, RecordsThatDataCiteAndOpenAireShareByDoiBecomeOne) {
  json openaire = {{"results", json::array({{{"id", "50|doi_dedup___::1"},
                                             {"mainTitle", "Sea surface temperature records (1950-2020)"},
                                             {"pids", {{{"scheme", "doi"}, {"value", "10.5061/DRYAD.ABC123"}}}},
                                             {"publisher", "Dryad"}},
                                            {{"id", "50|r3::2"},
                                             {"mainTitle", "Unrelated glacier outlines"},
                                             {"instances", {{{"urls", {"https://glaciers.example/7"}}}}}}})}};
  // Routes are matched by host, and each host answers once with status 200, enough for one request
  // per source.
  net_.script({{"routes",
                {{{"host", "api.datacite.org"},
                  {"responses", {{{"status", 200}, {"json", testing::source_fixture("datacite_page.json")}}}}},
                 {{"host", "api.openaire.eu"}, {"responses", {{{"status", 200}, {"json", openaire}}}}}}}});

  // A limit of 1 keeps exactly one DataCite record, which the size assertion below relies on.
  auto datacite = ask("datacite", "sea surface temperature", 1);
  auto from_openaire = ask("openaire", "sea surface temperature", 10);
  ASSERT_TRUE(datacite.ok()) << datacite.error();
  ASSERT_TRUE(from_openaire.ok()) << from_openaire.error();
  ASSERT_EQ(datacite->size(), 1u);
  ASSERT_EQ(from_openaire->size(), 2u);

  // Each answer is paired with its source id, and that id is what ends up in the merged record's
  // `sources`.
  const auto merged = engine::merge_results(
      {{"datacite", std::move(datacite).value()}, {"openaire", std::move(from_openaire).value()}});
  ASSERT_EQ(merged.size(), 2u);
  const auto shared = std::find_if(merged.begin(), merged.end(), [](const engine::MergedResult& result) {
    // OpenAIRE's pid holds the DOI in upper case, yet the shared record is found by its lower-case
    // form.
    return result.dataset.doi == std::optional<std::string>("10.5061/dryad.abc123");
  });
  ASSERT_NE(shared, merged.end());
  // The two ids are expected in the order the answers were handed to `merge_results`.
  EXPECT_EQ(shared->sources, (std::vector<std::string>{"datacite", "openaire"}));
}

// Figshare and OSF give two records each, and four become three. So exactly one OSF card cites the
// DOI of a Figshare article, and the merge joins those two.
TEST_F(LiveRows, FigshareArticleAndTheOsfProjectCitingItsDoiBecomeOne) {
  net_.script({{"routes",
                {{{"host", "api.figshare.com"},
                  {"responses", {{{"status", 200}, {"json", testing::source_fixture("figshare_articles.json")}}}}},
                 {{"host", "share.osf.io"},
                  {"responses", {{{"status", 200}, {"json", testing::source_fixture("osf_cards.json")}}}}}}}});

  auto figshare = ask("figshare", "coral reef", 10);
  auto osf = ask("osf", "coral reef", 10);
  ASSERT_TRUE(figshare.ok()) << figshare.error();
  ASSERT_TRUE(osf.ok()) << osf.error();
  ASSERT_EQ(figshare->size(), 2u);
  ASSERT_EQ(osf->size(), 2u);

  const auto merged =
      engine::merge_results({{"figshare", std::move(figshare).value()}, {"osf", std::move(osf).value()}});
  ASSERT_EQ(merged.size(), 3u);
  const auto shared = std::find_if(merged.begin(), merged.end(), [](const engine::MergedResult& result) {
    return result.dataset.doi == std::optional<std::string>("10.6084/m9.figshare.21456789.v2");
  });
  ASSERT_NE(shared, merged.end());
  EXPECT_EQ(shared->sources, (std::vector<std::string>{"figshare", "osf"}));
}

}  // namespace
}  // namespace quorvane::sources
