// Catalogue sources of the registry searched through the runner, their listings played by the fake
// network: downloaded when missing or older than a week, stored, searched for the query, and the
// stale copy standing in when the download fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "engine/runner.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scratch_folder.h"

namespace quorvane::engine {
namespace {

using core::Dataset;
using core::FailureKind;
using nlohmann::json;

// Fixed clock handed to run_source, so every stored time and age check is measured against it; a
// copy stored at now - 7 * day is exactly seven days old here.
constexpr std::int64_t now = 1'800'000'000;
// Seconds in a day; the ages the tests store are whole multiples of it.
constexpr std::int64_t day = 86'400;

// Hosts the tests script replies for through script_route; each test scripts only the host of the
// source it runs.
constexpr const char* earth_search_host = "earth-search.aws.element84.com";
constexpr const char* ecb_host = "data-api.ecb.europa.eu";

// Builds one collection object from the three fields the tests vary, with a fixed license.
json collection(const std::string& id, const std::string& title, const std::string& description) {
  return {{"type", "Collection"}, {"id", id}, {"title", title}, {"description", description}, {"license", "other"}};
}

// Wraps collections in a scripted 200 reply whose body carries a root link and, only when next is
// given, a "next" link; the listing test scripts two such pages and expects two requests, so a
// next link is followed.
json stac_page(json collections, std::optional<std::string> next = std::nullopt) {
  json links = json::array({{{"rel", "root"}, {"href", "https://earth-search.aws.element84.com/v1/"}}});
  if (next) links.push_back({{"rel", "next"}, {"href", *next}});
  return {{"status", 200}, {"json", {{"collections", std::move(collections)}, {"links", std::move(links)}}}};
}

// Three dataflows, one under a different agencyID; the stored catalogue after a download holds
// only the other two, so that one is left out.
const char* const ecb_listing = R"(<?xml version="1.0" encoding="UTF-8"?>
<message:Structure xmlns:message="urn:sdmx:message" xmlns:structure="urn:sdmx:structure" xmlns:common="urn:sdmx:common">
<message:Structures><structure:Dataflows>
<structure:Dataflow id="EXR" agencyID="ECB" version="1.0"><common:Name xml:lang="en">Exchange Rates</common:Name></structure:Dataflow>
<structure:Dataflow id="ICP" agencyID="ECB" version="1.0"><common:Name xml:lang="en">Inflation and consumer prices</common:Name></structure:Dataflow>
<structure:Dataflow id="EXR_DISS" agencyID="ECB.DISS" version="1.0"><common:Name xml:lang="en">Exchange Rates (dissemination)</common:Name></structure:Dataflow>
</structure:Dataflows></message:Structures></message:Structure>)";

// Keeps only titles, in order, so results compare as plain string vectors.
std::vector<std::string> titles(const std::vector<Dataset>& datasets) {
  std::vector<std::string> out;
  for (const auto& d : datasets) out.push_back(d.title);
  return out;
}

// Seeds catalogue records from titles alone, all with one URL, so a test can tell a stored copy's
// results from downloaded ones by title.
std::vector<Dataset> records(std::initializer_list<const char*> titles) {
  std::vector<Dataset> out;
  for (const char* title : titles) out.push_back(core::new_dataset(title, "https://example.org/old"));
  return out;
}

// Gives each test a scratch cache folder and helpers to run one source, seed or read its cached
// catalogue, and look for its outage marker.
class CatalogueSources : public testing::HttpFixture {
 protected:
  // Looks the source up in the registry and records a test failure naming the id when it is
  // absent.
  const sources::SourceSpec& source(std::string_view id) const {
    const sources::SourceSpec* spec = sources::find_source(id);
    EXPECT_NE(spec, nullptr) << id;
    return *spec;
  }

  // Runs one source on the calling thread: a context pointing at the scratch cache, params
  // selecting just this source with a limit of 10, and a job in slot 0, then reads the one message
  // the run sends back.
  SourceOutcome run(const sources::SourceSpec& spec, std::string query, bool refresh = false) {
    auto context =
        std::make_shared<const core::RunContext>(core::RunContext{core::Credentials{}, cache_.path(), agent_});
    auto params = std::make_shared<const SearchParams>(SearchParams{std::move(query), {&spec}, 10, false});
    auto channel = core::make_channel<OutcomeMessage>();
    SourceJob job{channel.sender, context, params, &spec, core::fanout_progress(1, "sources"), 0, refresh, {}};
    channel.sender.release();
    // The clock lambda pins time to now, which makes the week-old decisions repeatable.
    run_source(std::move(job), [] { return now; });
    OutcomeMessage message;
    // The outcome must already be in the channel when run_source returns, since the read follows
    // it on the same thread.
    EXPECT_EQ(channel.receiver.receive(message), core::Received::Message);
    return std::move(message.outcome);
  }

  // Writes a catalogue entry stamped with the given time, which is how tests make a copy of a
  // chosen age.
  void store(std::string_view id, std::int64_t stored, const std::vector<Dataset>& catalog) {
    core::write_cache_entry(cache_.path(), core::CacheKind::Catalogs, id, static_cast<std::uint64_t>(stored), catalog);
  }
  // Reads the cached catalogue back as a list; empty when nothing was stored, as the
  // errored-download test checks.
  std::optional<core::Entry> stored(std::string_view id) const {
    return core::read_entry_file(core::cache_path(cache_.path(), core::CacheKind::Catalogs, id),
                                 core::EntryValue::List);
  }
  // An outage marker under the Outages cache kind shows that a source rests after an error with no
  // copy to fall back on.
  bool has_marker(std::string_view id) const {
    return std::filesystem::exists(core::cache_path(cache_.path(), core::CacheKind::Outages, id));
  }

  testing::ScratchFolder cache_;
};

TEST_F(CatalogueSources, AStacListingIsDownloadedStoredAndSearched) {
  script_route(
      earth_search_host,
      json::array(
          {stac_page(json::array({collection("sentinel-2-l2a", "Sentinel-2 Land Surface Reflectance",
                                             "Atmospherically corrected **Level-2A** imagery"),
                                  collection("cop-dem-glo-30", "Copernicus DEM GLO-30", "Global elevation model")}),
                     "https://earth-search.aws.element84.com/v1/collections?token=2"),
           stac_page(json::array({collection("landsat-c2-l2", "Landsat Collection 2 Level-2",
                                             "Surface temperature and land reflectance")}))}));
  // Counting requests from this mark lets since(mark) see only this run's traffic: one request per
  // scripted page.
  const std::size_t mark = net_.http_requests().size();
  const SourceOutcome outcome = run(source("earth-search"), "land surface");
  EXPECT_EQ(outcome.status, SourceStatus(status::Answered{}));
  // Both words and the phrase in the title outrank a word starting a title word ("landsat") with the
  // other in the description.
  EXPECT_EQ(titles(outcome.datasets),
            (std::vector<std::string>{"Sentinel-2 Land Surface Reflectance", "Landsat Collection 2 Level-2"}));
  ASSERT_FALSE(outcome.datasets.empty());
  EXPECT_EQ(outcome.datasets[0].url, "https://earth-search.aws.element84.com/v1/collections/sentinel-2-l2a");
  EXPECT_EQ(outcome.datasets[0].publisher, "Element 84");
  EXPECT_EQ(since(mark).size(), 2u);

  // The entry carries the pinned clock as its stored time, the start point for the seven-day age.
  const auto entry = stored("earth-search");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->stored, static_cast<std::uint64_t>(now));
  EXPECT_EQ(entry->value->size(), 3u) << "the whole catalogue is stored, not only the hits";

  // The next search reads the stored copy and asks nothing.
  const std::size_t again = net_.http_requests().size();
  // A second query on the same cache is answered from the stored copy: the only elevation match
  // among the three stored collections.
  EXPECT_EQ(titles(run(source("earth-search"), "elevation").datasets),
            std::vector<std::string>{"Copernicus DEM GLO-30"});
  EXPECT_EQ(since(again).size(), 0u);
}

TEST_F(CatalogueSources, ACopyOlderThanSevenDaysIsDownloadedAgain) {
  // A copy exactly seven days old already counts as old and is fetched again; the six-day copy
  // below is not.
  store("ecb", now - 7 * day, records({"Exchange rates of last year"}));
  script_route(ecb_host, json::array({{{"status", 200}, {"body", ecb_listing}}}));
  const std::size_t mark = net_.http_requests().size();
  const SourceOutcome outcome = run(source("ecb"), "exchange rates");
  EXPECT_EQ(outcome.status, SourceStatus(status::Answered{}));
  EXPECT_EQ(titles(outcome.datasets), std::vector<std::string>{"Exchange Rates"});
  ASSERT_FALSE(outcome.datasets.empty());
  EXPECT_EQ(outcome.datasets[0].url, "https://data.ecb.europa.eu/data/datasets/EXR/data-information");
  // One request, to the dataflow listing, since the XML reply has no further pages.
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["url"], "https://data-api.ecb.europa.eu/service/dataflow");
  // The whole listing minus the other agency's flow is stored, though only one title matched the
  // query.
  EXPECT_EQ(titles(*stored("ecb")->value),
            (std::vector<std::string>{"Exchange Rates", "Inflation and consumer prices"}));

  // Six days later the copy is still fresh, refresh or not.
  store("ecb", now - 6 * day, records({"Exchange rates of last week"}));
  const std::size_t again = net_.http_requests().size();
  // The third argument asks for a refresh, yet a six-day copy is served unchanged and nothing is
  // sent.
  EXPECT_EQ(titles(run(source("ecb"), "exchange rates", true).datasets),
            std::vector<std::string>{"Exchange rates of last week"});
  EXPECT_EQ(since(again).size(), 0u);
}

TEST_F(CatalogueSources, AFailedDownloadFallsBackToTheStaleCopy) {
  store("earth-search", now - 9 * day, records({"Sentinel-1 radar", "Sentinel-2 optical", "NAIP aerial"}));
  // The file's bytes before the failed download, to prove the failure leaves the stored copy
  // untouched.
  const std::string before =
      testing::read_test_file(core::cache_path(cache_.path(), core::CacheKind::Catalogs, "earth-search"));
  script_route(earth_search_host, json::array({{{"status", 503}, {"body", "maintenance"}}}));
  const SourceOutcome outcome = run(source("earth-search"), "sentinel");
  // The HTTP failure travels in the Stale status while results come from the nine-day copy,
  // filtered to titles matching "sentinel".
  EXPECT_EQ(outcome.status, SourceStatus(status::Stale{FailureKind::status(503)}));
  EXPECT_EQ(titles(outcome.datasets), (std::vector<std::string>{"Sentinel-1 radar", "Sentinel-2 optical"}));
  EXPECT_FALSE(has_marker("earth-search")) << "a stale copy stood in: the source does not rest";
  EXPECT_EQ(testing::read_test_file(core::cache_path(cache_.path(), core::CacheKind::Catalogs, "earth-search")),
            before);

  // A failure on a later page is a failure of the whole download: the stale copy still stands in.
  script_route(earth_search_host,
               json::array({stac_page(json::array({collection("new", "Sentinel new", "")}),
                                      "https://earth-search.aws.element84.com/v1/collections?token=2"),
                            {{"status", 500}, {"body", "boom"}}}));
  // The collection on the good first page is not merged: only the two stale sentinel titles come
  // back.
  const SourceOutcome later = run(source("earth-search"), "sentinel");
  EXPECT_EQ(later.status, SourceStatus(status::Stale{FailureKind::status(500)}));
  EXPECT_EQ(titles(later.datasets), (std::vector<std::string>{"Sentinel-1 radar", "Sentinel-2 optical"}));
}

TEST_F(CatalogueSources, AFailedDownloadWithoutACopyIsAnErrorAndRestsTheSource) {
  script_route(ecb_host, json::array({{{"status", 502}, {"body", "bad gateway"}}}));
  const SourceOutcome outcome = run(source("ecb"), "exchange rates");
  // With nothing stored there is no fallback, so the 502 becomes Errored with empty results.
  EXPECT_EQ(outcome.status, SourceStatus(status::Errored{FailureKind::status(502)}));
  EXPECT_TRUE(outcome.datasets.empty());
  // The marker is written and no catalogue entry is created.
  EXPECT_TRUE(has_marker("ecb"));
  EXPECT_FALSE(stored("ecb").has_value());
}

}  // namespace
}  // namespace quorvane::engine
