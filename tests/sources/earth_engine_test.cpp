/*
 * Checks the reader of the dataset catalogue page at three levels: the request it builds, how
 * read_earth_engine_catalog turns the page's dataset cards into records, and a full source run
 * over a faked network. The card helper writes synthetic cards in the page's own markup, so each
 * table case isolates one rule: repeated ids, missing titles, unclosed quotes, description
 * snippets, or publishers taken from comment lines in the figure caption. A page that yields no
 * usable card is the same shape failure whether it is read directly or run as a source.
 * EarthEngineCards with next_earth_engine_dataset does the same parsing one record per call over a
 * view of the page. The fixture runs show that the page is fetched once and that a later search is
 * answered from the cache folder without another request.
 */
#include "sources/earth_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/failure.h"
#include "core/run_context.h"
#include "core/text.h"
#include "engine/runner.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scratch_folder.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Each record's url is this address, then a slash, then the card's id, as the expected records in
// the page-order test show.
constexpr const char* page_address = "https://developers.google.com/earth-engine/datasets/catalog";

// A stored copy of the real page, found under the test data folder that the build passes in as
// QUORVANE_TEST_DATA_DIR.
std::string catalog_page() {
  return testing::read_test_file(std::filesystem::path(QUORVANE_TEST_DATA_DIR) / "sources" /
                                 "earth_engine_catalog.html");
}

// One card as the catalogue page writes it; an absent part is left out of the card.
std::string card(std::string_view id, std::optional<std::string_view> title,
                 std::optional<std::string_view> description = std::nullopt,
                 std::optional<std::string_view> comment = std::nullopt) {
  // The id follows the marker word inside data-label. The reader uses that marker to find where a
  // card starts; the title sits in the image's data-text and the optional comment inside
  // figcaption.
  std::string out = fmt::format("<tr><td><a href=\"/x\" data-label=\"toc-click-to-dataset-page {}\"><figure>", id);
  if (title) out += fmt::format("<img src=\"t.png\" data-text=\"{}\">", *title);
  if (comment) out += fmt::format("<figcaption><!--{}--></figcaption>", *comment);
  out += "</figure></a></td>";
  // The snippet cell comes after the figure cell but in the same row, where the reader looks for
  // it before the next card begins.
  if (description) out += fmt::format("<td class=\"ee-dataset-description-snippet\">{}</td>", *description);
  return out + "</tr>\n";
}

// Reduces records to their titles so that table cases can check which cards survived and in what
// order, without building full Dataset values.
std::vector<std::string> titles(const std::vector<core::Dataset>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.title);
  return out;
}

// The request takes no context, so nullptr is passed. It is a plain GET with a 90-second timeout
// and carries neither a query nor headers.
TEST(EarthEngineRequest, OneGetOfTheCataloguePage) {
  const auto request = earth_engine_request(nullptr);
  EXPECT_EQ(request.url, page_address);
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.headers.empty());
}

TEST(EarthEngineCatalog, PageOfCardsBecomesRecordsInPageOrder) {
  const auto result = read_earth_engine_catalog(catalog_page());
  ASSERT_TRUE(result.ok()) << result.error();

  // The stored page's first card has a snippet and a caption comment, so all four fields are
  // filled.
  core::Dataset sentinel;
  sentinel.title = "Harmonized Sentinel-2 MSI: MultiSpectral Instrument, Level-2A (SR)";
  sentinel.url = std::string(page_address) + "/COPERNICUS_S2_SR_HARMONIZED";
  sentinel.description =
      "After 2022-01-25, Sentinel-2 scenes with PROCESSING_BASELINE '04.00' or above have their DN range shifted "
      "by 1000.";
  sentinel.publisher = "European Union/ESA/Copernicus";

  core::Dataset srtm;
  srtm.title = "NASA SRTM Digital Elevation 30m";
  srtm.url = std::string(page_address) + "/USGS_SRTMGL1_003";
  srtm.description = "The Shuttle Radar Topography Mission (SRTM) digital elevation data & its void-filled form.";
  srtm.publisher = "NASA / USGS / JPL-Caltech, Land Processes DAAC";

  // No snippet and a caption without a comment: neither description nor publisher.
  core::Dataset modis;
  modis.title = "MOD11A1.061 Terra Land Surface Temperature and Emissivity Daily Global 1km";
  modis.url = std::string(page_address) + "/MODIS_061_MOD11A1";

  // The navigation link before the first card, the card without a title and the second SRTM card
  // give nothing.
  EXPECT_EQ(result.value(), (std::vector<core::Dataset>{sentinel, srtm, modis}));
}

TEST(EarthEngineCatalog, CardRules) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> titles;
  };
  // Each odd text sits beside a normal card so the read still succeeds, and the title list shows
  // exactly what the rule dropped. In the first case the second "A" card gives nothing even though
  // it has a title, leaving First and Other. A marker with no id, a single-quoted label, an id
  // containing a space, and a title that is empty once markup is stripped each produce no record.
  const Case cases[] = {
      {"a second card of an id gives nothing",
       card("A", "First") + card("A", "Second") + card("B", "Other"),
       {"First", "Other"}},
      {"an id whose first card has no title gives nothing",
       card("A", std::nullopt) + card("A", "Second") + card("B", "Other"),
       {"Other"}},
      {"a card without a quote ends nowhere",
       card("A", "First") + "<a data-label=\"toc-click-to-dataset-page broken id without a quote",
       {"First"}},
      {"a title without its closing quote",
       card("A", "First") + "<a data-label=\"toc-click-to-dataset-page B\" "
                            "data-text=\"Unclosed",
       {"First"}},
      {"marker-like texts around the cards",
       "<a data-label=\"toc-click-to-dataset-page\" data-text=\"Home\"><a data-label='toc-click-to-dataset-page X' "
       "data-text=\"Single quoted\">" +
           card("A", "First"),
       {"First"}},
      {"a title of markup only", card("A", "<b></b>") + card("B", "Other"), {"Other"}},
      {"an id that makes no usable link", card("A B", "Spaced") + card("C", "Other"), {"Other"}},
      {"entities in the title", card("A", "Rivers &amp; lakes"), {"Rivers & lakes"}},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags any failure with the case name, because the loop otherwise reports every
    // case at the same place.
    SCOPED_TRACE(c.name);
    const auto result = read_earth_engine_catalog(c.page);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(titles(result.value()), c.titles);
  }
}

TEST(EarthEngineCatalog, DescriptionSnippet) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::string> description;
  };
  // The snippet has its markup stripped and its entities decoded. A snippet cell with no closing
  // tag gives none. Card B's snippet is not taken for card A, so a card only looks for its snippet
  // before the next card starts.
  const Case cases[] = {
      {"snippet", card("A", "T", "Daily <b>rain</b> &amp; snow"), "Daily rain & snow"},
      {"none", card("A", "T"), std::nullopt},
      {"no closing cell", card("A", "T") + "<td class=\"ee-dataset-description-snippet\">Cut off", std::nullopt},
      {"the next card's snippet is not this card's", card("A", "T") + card("B", "U", "For B"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_earth_engine_catalog(c.page);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_FALSE(result->empty());
    EXPECT_EQ(result->front().description, c.description);
  }

  // 100 repetitions of "word " make 500 characters, far over the limit, so the clip must happen.
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "word ";
  const auto clipped = read_earth_engine_catalog(card("A", "T", long_text));
  ASSERT_TRUE(clipped.ok());
  ASSERT_TRUE(clipped->front().description);
  // At most 320 characters cut at a word boundary, then the ellipsis.
  EXPECT_LE(core::char_count(*clipped->front().description), 323u);
  // Ending in " word..." shows the cut kept whole words and dropped the trailing space before
  // adding the three dots.
  EXPECT_TRUE(clipped->front().description->ends_with(" word..."));
}

TEST(EarthEngineCatalog, PublisherFromTheCaptionCommentLines) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::string> publisher;
  };
  // Comment lines are trimmed, and blank lines, including carriage-return-only ones, are skipped.
  // The first two remaining lines are passed over and every later line is one provider, joined by
  // ", ". So "A/B", "2001", "NASA", "USGS" gives "NASA, USGS", while only two lines gives none.
  const Case cases[] = {
      {"one provider line", card("A", "T", std::nullopt, "\n  A/B\n  2001-2020\n  NOAA\n"), "NOAA"},
      {"two provider lines", card("A", "T", std::nullopt, "\n A/B\n 2001\n NASA\n USGS\n"), "NASA, USGS"},
      {"blank and carriage-return lines",
       card("A", "T", std::nullopt, "\r\n\r\n A/B\r\n\r\n 2001\r\n NASA\r\n  \r\n USGS\r\n"), "NASA, USGS"},
      {"only two lines", card("A", "T", std::nullopt, "\n A/B\n 2001\n"), std::nullopt},
      {"no comment in the caption", card("A", "T") + "<figcaption>A/B 2001 NASA</figcaption>", std::nullopt},
      {"comment not closed", card("A", "T") + "<figcaption><!-- A\n B\n NASA </figcaption>", std::nullopt},
      {"caption not closed", card("A", "T") + "<figcaption><!--\n A\n B\n NASA\n-->", std::nullopt},
      {"markup and entities cleaned", card("A", "T", std::nullopt, "\n A\n B\n <b>Rivers</b> &amp; Co\n"),
       "Rivers & Co"},
      {"provider of markup only", card("A", "T", std::nullopt, "\n A\n B\n <br>\n"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_earth_engine_catalog(c.page);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_FALSE(result->empty());
    EXPECT_EQ(result->front().publisher, c.publisher);
  }
}

TEST(EarthEngineCatalog, PageWithoutUsableCardsIsAShapeFailure) {
  const auto no_cards = core::FailureKind::shape("no dataset cards on the catalog page");
  // An empty page, a page without the marker, cards that all lack titles, and a marker with
  // nothing after it all fail alike.
  for (const std::string& page :
       {std::string(), std::string("<html><body>Sign in</body></html>"),
        card("A", std::nullopt) + card("B", std::nullopt), std::string("<a data-label=\"toc-click-to-dataset-page ")}) {
    SCOPED_TRACE(page);
    const auto result = read_earth_engine_catalog(page);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), no_cards);
  }
}

TEST(EarthEngineCatalog, CardsAreReadOneStepAtATime) {
  // The walk views the page, which must outlive it.
  const std::string page = card("A", "First") + card("B", std::nullopt) + card("C", "Third");
  EarthEngineCards cards(page);
  const auto first = next_earth_engine_dataset(cards);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "First");
  // Card B has no title, so this second call steps past it and returns Third.
  const auto third = next_earth_engine_dataset(cards);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->title, "Third");
  // Once the page is used up, each further call keeps returning nullopt rather than failing.
  EXPECT_EQ(next_earth_engine_dataset(cards), std::nullopt);
  EXPECT_EQ(next_earth_engine_dataset(cards), std::nullopt);
}

class EarthEngineSource : public testing::HttpFixture {
 protected:
  // Runs the registered source the way a search would: empty credentials, the scratch folder as
  // cache, the fixture's agent, and search parameters with a limit of 10.
  engine::SourceOutcome run(std::string query) {
    const SourceSpec* spec = find_source("earth-engine");
    EXPECT_NE(spec, nullptr);
    auto context =
        std::make_shared<const core::RunContext>(core::RunContext{core::Credentials{}, cache_.path(), agent_});
    auto params =
        std::make_shared<const engine::SearchParams>(engine::SearchParams{std::move(query), {spec}, 10, false});
    auto channel = core::make_channel<engine::OutcomeMessage>();
    engine::SourceJob job{channel.sender, context, params, spec, core::fanout_progress(1, "sources"), 0, false, {}};
    channel.sender.release();
    // The clock always returns the same instant, so both runs in a test see the same time.
    engine::run_source(std::move(job), [] { return std::int64_t{1'800'000'000}; });
    engine::OutcomeMessage message;
    // The run must deliver exactly one outcome message, and its outcome is what the test inspects.
    EXPECT_EQ(channel.receiver.receive(message), core::Received::Message);
    return std::move(message.outcome);
  }

  // Both runs in a test share this folder as their cache, which is what lets the second run skip
  // the network.
  testing::ScratchFolder cache_;
};

TEST_F(EarthEngineSource, CataloguePageIsDownloadedOnceAndSearchedLocally) {
  // Only one response is scripted, so a second download would find no answer.
  script_route(
      "developers.google.com",
      json::array(
          {{{"status", 200}, {"headers", {{"Content-Type", "text/html; charset=utf-8"}}}, {"body", catalog_page()}}}));
  // The mark counts earlier requests, so since(mark) lists only those sent by this run.
  const std::size_t mark = net_.http_requests().size();
  const auto outcome = run("elevation");
  EXPECT_EQ(outcome.status, engine::SourceStatus(engine::status::Answered{}));
  EXPECT_EQ(titles(outcome.datasets), std::vector<std::string>{"NASA SRTM Digital Elevation 30m"});
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/earth-engine/datasets/catalog");
  EXPECT_EQ(sent[0]["query"], "");

  const std::size_t again = net_.http_requests().size();
  EXPECT_EQ(titles(run("land surface temperature").datasets),
            std::vector<std::string>{"MOD11A1.061 Terra Land Surface Temperature and Emissivity Daily Global 1km"});
  // The second search matches MOD11A1 from the cached page and sends no request.
  EXPECT_EQ(since(again).size(), 0u);
}

TEST_F(EarthEngineSource, PageWithoutCardsIsAFailedDownload) {
  // A 200 answer whose page has no cards still ends as Errored with the shape failure, and no
  // datasets are reported.
  script_route("developers.google.com",
               json::array({{{"status", 200}, {"body", "<html><body>Our systems are busy</body></html>"}}}));
  const auto outcome = run("elevation");
  EXPECT_EQ(
      outcome.status,
      engine::SourceStatus(engine::status::Errored{core::FailureKind::shape("no dataset cards on the catalog page")}));
  EXPECT_TRUE(outcome.datasets.empty());
}

}  // namespace
}  // namespace quorvane::sources
