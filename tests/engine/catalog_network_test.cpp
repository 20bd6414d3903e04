// Catalogue downloads and the warm job through the fake network.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "core/fetch.h"
#include "engine/catalog_job.h"
#include "sources/readers.h"
#include "sources/toolkit.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/scratch_folder.h"

namespace quorvane::engine {
namespace {

using core::Dataset;
using core::FailureKind;
using nlohmann::json;

// The host is the key the fake network routes scripted responses by. The base URL and the
// publisher show up again in the records: collection "a" gets ".../collections/a", and every
// record gets "Example Space Agency".
constexpr const char* stac_host = "stac.example.org";
const sources::StacConfig stac_config{"https://stac.example.org/v1/collections", "Example Space Agency", std::nullopt};

constexpr const char* sdmx_host = "sdmx.example.org";
std::optional<std::string> example_page_url(std::string_view agency, std::string_view id) {
  if (id.starts_with("SKIP")) return std::nullopt;
  return "https://stats.example.org/" + std::string(agency) + "/" + std::string(id);
}
const sources::SdmxConfig sdmx_config{"https://sdmx.example.org/rest/dataflow", "Example Statistics Office",
                                      example_page_url};

// A listed source of the test's own: one JSON document of {"title", "url"} records.
constexpr const char* listed_host = "catalog.example.org";
// A fetch failure is returned as the answer: a scripted 500 comes out as FailureKind::status(500).
// Each item's missing title or url falls back to "", and any item that finish_dataset turns down
// is skipped. An empty vector is returned as it is, and the Listed test shows fetch_catalog then
// reports "the catalog came back empty".
sources::SourceAnswer example_list(const core::SourceContext& context) {
  core::FetchRequest request;
  request.agent = context.agent;
  request.url = "https://catalog.example.org/all";
  request.timeout = sources::catalog_deadline;
  auto answer = core::get_json(std::move(request));
  if (!answer) return core::fail(std::move(answer).error());
  std::vector<Dataset> records;
  for (const json& item : *answer) {
    if (auto record = core::finish_dataset(core::new_dataset(item.value("title", ""), item.value("url", "")))) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

// Used as the Live kind's callback. Any call records a non-fatal failure, so a test that must send
// nothing also proves the callback was never reached.
sources::SourceAnswer never_called(const core::SourceContext&, std::string_view, std::uint64_t) {
  ADD_FAILURE() << "a live source was asked for its catalogue";
  return std::vector<Dataset>{};
}

// Only kind and id matter to these tests. The id is also the name of the cache file a warm job
// writes, for example "test-stac".
sources::SourceSpec row(sources::SourceKind kind, std::string_view id) {
  return sources::SourceSpec{.kind = kind,
                             .id = id,
                             .name = id,
                             .protocol = "test",
                             .docs = "https://example.org",
                             .opt_in = std::nullopt,
                             .notice = std::nullopt};
}

// The DOI goes under "sci:doi" only when one is given, so collections without it carry no DOI
// field at all.
json collection(const std::string& id, std::optional<std::string> doi = std::nullopt) {
  json c = {{"type", "Collection"}, {"id", id}, {"title", "Collection " + id}};
  if (doi) c["sci:doi"] = *doi;
  return c;
}

// One page of a STAC listing; `next` empty: the last page.
json page(json collections, const std::string& next = "") {
  // A self link is always present. The rel "next" link is what the fetcher follows, so leaving it
  // out ends the listing.
  json links = json::array({{{"rel", "self"}, {"href", "https://stac.example.org/v1/collections"}}});
  if (!next.empty()) links.push_back({{"rel", "next"}, {"type", "application/json"}, {"href", next}});
  return {{"collections", std::move(collections)}, {"links", std::move(links)}};
}

// A scripted 200 response with a JSON body, in the form the fake network's script expects.
json ok(json body) { return {{"status", 200}, {"json", std::move(body)}}; }

std::vector<std::string> titles(const std::vector<Dataset>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.title);
  return out;
}

class CatalogDownloads : public testing::HttpFixture {
 protected:
  void SetUp() override {
    HttpFixture::SetUp();
    // The run context points at the scratch folder, so cache files the warm jobs write land there
    // and stored() can read them back.
    run_ = std::make_unique<core::RunContext>(core::RunContext{core::Credentials{}, scratch_.path(), agent_});
  }

  core::SourceContext context() const { return core::source_context(*run_, false); }

  sources::CatalogDownload fetch(const sources::SourceKind& kind) { return sources::fetch_catalog(kind, context()); }

  // CatalogDownload holds either a catalogue, a FailureKind or NoCatalog. Anything but a catalogue
  // records a non-fatal failure with the failure's diagnostic. It then returns a static empty
  // vector, so a reference can still be handed back.
  static const std::vector<Dataset>& catalog_of(const sources::CatalogDownload& download) {
    static const std::vector<Dataset> none;
    const auto* catalog = std::get_if<std::vector<Dataset>>(&download);
    EXPECT_NE(catalog, nullptr) << "no catalogue: "
                                << (std::holds_alternative<FailureKind>(download)
                                        ? std::get<FailureKind>(download).diagnostic()
                                        : std::string("NoCatalog"));
    return catalog ? *catalog : none;
  }
  static std::optional<FailureKind> failure_of(const sources::CatalogDownload& download) {
    if (const auto* failure = std::get_if<FailureKind>(&download)) return *failure;
    return std::nullopt;
  }

  testing::ScratchFolder scratch_;
  std::unique_ptr<core::RunContext> run_;
};

// Three scripted pages are linked by next hrefs. The records keep page order, and each one's URL
// is the base URL, "/" and the collection id.
TEST_F(CatalogDownloads, StacListingFollowsNextLinksAcrossPages) {
  script_route(
      stac_host,
      json::array({ok(page(json::array({collection("a"), collection("b")}),
                           "https://stac.example.org/v1/collections?token=p2")),
                   ok(page(json::array({collection("c")}), "https://stac.example.org/v1/collections?token=p3")),
                   ok(page(json::array({collection("d")})))}));
  // The count before the download, so that since(mark) gives only the requests this download sent.
  const std::size_t mark = net_.http_requests().size();
  const auto download = fetch(sources::kind::Stac{stac_config});
  EXPECT_EQ(titles(catalog_of(download)),
            (std::vector<std::string>{"Collection a", "Collection b", "Collection c", "Collection d"}));
  const auto& first = catalog_of(download)[0];
  EXPECT_EQ(first.url, "https://stac.example.org/v1/collections/a");
  EXPECT_EQ(first.publisher, "Example Space Agency");

  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 3u);
  // Only the first request gets "?limit=1000" added. Later ones use the next href exactly as the
  // page gave it.
  EXPECT_EQ(sent[0]["url"], "https://stac.example.org/v1/collections?limit=1000");
  EXPECT_EQ(sent[1]["url"], "https://stac.example.org/v1/collections?token=p2");
  EXPECT_EQ(sent[2]["url"], "https://stac.example.org/v1/collections?token=p3");
  for (const auto& request : sent) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(header(request, "Accept"), "application/json");
  }
}

// The single scripted response has a next link that points to itself. The download still ends,
// after 50 pages, with one collection from each: 50 records from 50 requests.
TEST_F(CatalogDownloads, StacListingStopsAfterFiftyPages) {
  // Every page names a next one; the last response repeats for ever.
  script_route(
      stac_host,
      json::array({ok(page(json::array({collection("x")}), "https://stac.example.org/v1/collections?token=more"))}));
  const std::size_t mark = net_.http_requests().size();
  const auto download = fetch(sources::kind::Stac{stac_config});
  EXPECT_EQ(catalog_of(download).size(), 50u);
  EXPECT_EQ(since(mark).size(), 50u);
}

// A case with no expected failure and no titles expects a Shape failure whose text starts "not
// JSON". The cases tell a "collections" member of the wrong type apart from a missing one. A
// string or object there yields no records, but the page's next link is still followed. A missing
// member, or a bare array, fails the whole download, as does an HTTP failure on a later page,
// discarding the records of the earlier ones.
TEST_F(CatalogDownloads, StacPageRulesAndFailures) {
  struct Case {
    const char* name;
    json responses;
    std::optional<FailureKind> failure;  // none: the titles below
    std::vector<std::string> titles;
    std::size_t requests;
  };
  const std::string p2 = "https://stac.example.org/v1/collections?token=p2";
  const std::string p3 = "https://stac.example.org/v1/collections?token=p3";
  const Case cases[] = {
      {"an empty first page without a next link",
       json::array({ok(page(json::array()))}),
       FailureKind::shape("the catalog came back empty"),
       {},
       1},
      {"collections that is not an array gives nothing, but its next link is followed",
       json::array(
           {ok(page("not a list", p2)), ok(page(json::object(), p3)), ok(page(json::array({collection("z")})))}),
       std::nullopt,
       {"Collection z"},
       3},
      {"an answer that is an array",
       json::array({ok(json::array({collection("a")}))}),
       FailureKind::shape("no collections array"),
       {},
       1},
      {"an object without collections on the third page discards the first two",
       json::array({ok(page(json::array({collection("a")}), p2)), ok(page(json::array({collection("b")}), p3)),
                    ok({{"type", "FeatureCollection"}, {"features", json::array()}})}),
       FailureKind::shape("no collections array"),
       {},
       3},
      {"a failure on page three discards the first two",
       json::array({ok(page(json::array({collection("a")}), p2)),
                    ok(page(json::array({collection("b")}), p3)),
                    {{"status", 503}, {"body", "down for maintenance"}}}),
       FailureKind::status(503),
       {},
       3},
      {"a page that is not JSON",
       json::array({{{"status", 200}, {"body", "<html>maintenance</html>"}}}),
       std::nullopt,
       {},
       1},
      {"only skipped collections",
       json::array({ok(page(json::array({{{"title", "no id"}}})))}),
       FailureKind::shape("the catalog came back empty"),
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case scripts the host afresh, so responses left over from one case cannot leak into the
    // next.
    script_route(stac_host, c.responses);
    const std::size_t mark = net_.http_requests().size();
    const auto download = fetch(sources::kind::Stac{stac_config});
    EXPECT_EQ(since(mark).size(), c.requests);
    const auto failure = failure_of(download);
    // Empty titles mean the download must have failed.
    if (c.titles.empty()) {
      ASSERT_TRUE(failure.has_value());
      if (c.failure) {
        EXPECT_EQ(*failure, *c.failure);
      } else {
        EXPECT_EQ(failure->kind(), FailureKind::Kind::Shape);
        EXPECT_TRUE(failure->text().starts_with("not JSON")) << failure->text();
      }
    } else {
      EXPECT_EQ(titles(catalog_of(download)), c.titles);
    }
  }
}

// Only the first page is requested. The relative href "/v1/collections?token=p2" reaches no host,
// so the whole download fails as Unreachable rather than keeping collection "a".
TEST_F(CatalogDownloads, RelativeNextLinkFailsTheDownload) {
  // The href is requested as it stands, and a relative one is no URL that can be fetched.
  script_route(stac_host, json::array({ok(page(json::array({collection("a")}), "/v1/collections?token=p2")),
                                       ok(page(json::array({collection("b")})))}));
  const std::size_t mark = net_.http_requests().size();
  const auto failure = failure_of(fetch(sources::kind::Stac{stac_config}));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), FailureKind::Kind::Unreachable) << failure->display();
  EXPECT_EQ(since(mark).size(), 1u) << "the relative link reached no host";
}

TEST_F(CatalogDownloads, StacDoisSharedAcrossPagesAreRemoved) {
  script_route(stac_host,
               json::array({ok(page(json::array({collection("a", "10.5067/SHARED"), collection("b", "10.5067/own")}),
                                    "https://stac.example.org/v1/collections?token=p2")),
                            ok(page(json::array({collection("c", "https://doi.org/10.5067/shared")})))}));
  const auto download = fetch(sources::kind::Stac{stac_config});
  const auto& catalog = catalog_of(download);
  ASSERT_EQ(catalog.size(), 3u);
  EXPECT_EQ(catalog[0].doi, std::nullopt);
  EXPECT_EQ(catalog[1].doi, "10.5067/own");
  EXPECT_EQ(catalog[2].doi, std::nullopt);
}

// SKIP_ME is dropped by example_page_url. CPI's annotation title "05/03/2024 10:00" becomes
// updated "2024-03-05", so it is read day first. CPI has no Description, and the test shows its
// description falling back to the id "CPI". GDP's description comes from its Description element.
const char* const sdmx_listing = R"(<?xml version="1.0" encoding="UTF-8"?>
<mes:Structure xmlns:mes="urn:sdmx:message" xmlns:str="urn:sdmx:structure" xmlns:com="urn:sdmx:common">
<mes:Header><mes:ID>IREF1</mes:ID></mes:Header>
<mes:Structures><str:Dataflows>
<str:Dataflow id="CPI" agencyID="ESO" version="1.0"><com:Name xml:lang="en">Consumer prices</com:Name>
<com:Annotations><com:Annotation><com:AnnotationTitle>05/03/2024 10:00</com:AnnotationTitle>
<com:AnnotationType>LAST_UPDATE</com:AnnotationType></com:Annotation></com:Annotations></str:Dataflow>
<str:Dataflow id="SKIP_ME" agencyID="ESO" version="1.0"><com:Name xml:lang="en">Left out</com:Name></str:Dataflow>
<str:Dataflow id="GDP" agencyID="ESO" version="1.0"><com:Name xml:lang="en">Gross domestic product</com:Name>
<com:Description xml:lang="en">Quarterly national accounts</com:Description></str:Dataflow>
</str:Dataflows></mes:Structures></mes:Structure>)";

// The whole SDMX catalogue comes from one request, with exactly one Accept header asking for the
// 2.1 structure format.
TEST_F(CatalogDownloads, SdmxListingIsOneStructureRequest) {
  script_route(sdmx_host, json::array({{{"status", 200},
                                        {"headers", {{"content-type", "application/vnd.sdmx.structure+xml"}}},
                                        {"body", sdmx_listing}}}));
  const std::size_t mark = net_.http_requests().size();
  const auto download = fetch(sources::kind::Sdmx{sdmx_config});
  const auto& catalog = catalog_of(download);
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[0].title, "Consumer prices");
  EXPECT_EQ(catalog[0].url, "https://stats.example.org/ESO/CPI");
  EXPECT_EQ(catalog[0].description, "CPI");
  EXPECT_EQ(catalog[0].updated, "2024-03-05");
  EXPECT_EQ(catalog[0].publisher, "Example Statistics Office");
  EXPECT_EQ(catalog[1].title, "Gross domestic product");
  EXPECT_EQ(catalog[1].description, "Quarterly national accounts");

  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["url"], "https://sdmx.example.org/rest/dataflow");
  EXPECT_EQ(header(sent[0], "Accept"), "application/vnd.sdmx.structure+xml;version=2.1");
  EXPECT_EQ(header_count(sent[0], "Accept"), 1);
}

// Only the start of the display text is compared, because the XML reader's own message follows
// "bad SDMX-ML: ".
TEST_F(CatalogDownloads, SdmxFailures) {
  struct Case {
    const char* name;
    json response;
    std::string expected;  // the failure's display text, or its start
  };
  const Case cases[] = {
      {"an HTTP failure", {{"status", 404}, {"body", "no such flow"}}, "answered HTTP 404"},
      {"a body that is not SDMX-ML",
       {{"status", 200}, {"body", "<a><b></a>"}},
       "returned an unexpected shape: bad SDMX-ML: "},
      {"no dataflow at all",
       {{"status", 200}, {"body", "<Structure/>"}},
       "returned an unexpected shape: no Dataflow elements"},
      {"every dataflow left out",
       {{"status", 200},
        {"body", "<Structure><Dataflow id=\"SKIP_1\" agencyID=\"A\"><Name>x</Name></Dataflow></Structure>"}},
       "returned an unexpected shape: the catalog came back empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_route(sdmx_host, json::array({c.response}));
    const auto failure = failure_of(fetch(sources::kind::Sdmx{sdmx_config}));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->display().starts_with(c.expected)) << failure->display();
  }
}

TEST_F(CatalogDownloads, ListedCatalogueComesFromItsOwnFunction) {
  // The three responses are used one per fetch, in order: two records, then an empty array, then a
  // 500.
  script_route(listed_host,
               json::array({ok(json::array({{{"title", "Iris"}, {"url", "https://catalog.example.org/d/iris"}},
                                            {{"title", "Wine"}, {"url", "https://catalog.example.org/d/wine"}}})),
                            ok(json::array()),
                            {{"status", 500}, {"body", "boom"}}}));
  EXPECT_EQ(titles(catalog_of(fetch(sources::kind::Listed{example_list}))), (std::vector<std::string>{"Iris", "Wine"}));
  EXPECT_EQ(failure_of(fetch(sources::kind::Listed{example_list})), FailureKind::shape("the catalog came back empty"));
  EXPECT_EQ(failure_of(fetch(sources::kind::Listed{example_list})), FailureKind::status(500));
}

// None of these kinds downloads a catalogue. Each gives NoCatalog without a single request, and
// never_called would flag any call to the Live callback.
TEST_F(CatalogDownloads, LiveKindsHaveNoCatalogueAndSendNothing) {
  const std::size_t mark = net_.http_requests().size();
  const sources::SourceKind live_kinds[] = {
      sources::kind::Live{never_called},
      sources::kind::Ckan{{"https://ckan.example.org/api/3/action", "https://ckan.example.org/dataset/", false}},
      sources::kind::Dataverse{"https://dataverse.example.org"},
      sources::kind::Nada{"https://nada.example.org/index.php"},
      sources::kind::Socrata{"https://socrata.example.org"},
      sources::kind::EbiSearch{{"biostudies-other", "https://ebi.example.org/studies/"}},
  };
  for (const auto& kind : live_kinds) {
    EXPECT_TRUE(std::holds_alternative<sources::NoCatalog>(fetch(kind))) << kind.index();
  }
  EXPECT_EQ(since(mark).size(), 0u);
}

TEST_F(CatalogDownloads, OfflineAsksNothing) {
  // With the global offline flag set, each downloading kind fails as offline before sending
  // anything.
  core::settings_for_startup().offline.store(true);
  const std::size_t mark = net_.http_requests().size();
  EXPECT_EQ(failure_of(fetch(sources::kind::Stac{stac_config})), FailureKind::offline());
  EXPECT_EQ(failure_of(fetch(sources::kind::Sdmx{sdmx_config})), FailureKind::offline());
  EXPECT_EQ(failure_of(fetch(sources::kind::Listed{example_list})), FailureKind::offline());
  EXPECT_EQ(since(mark).size(), 0u);
}

class WarmJobs : public CatalogDownloads {
 protected:
  // Reads the catalogue cache file for the id as a list entry, and gives nullopt when nothing was
  // stored.
  std::optional<core::Entry> stored(std::string_view id) const {
    return core::read_entry_file(core::cache_path(scratch_.path(), core::CacheKind::Catalogs, id),
                                 core::EntryValue::List);
  }
};

TEST_F(WarmJobs, JobsOnTheirOwnThreadsStoreTheirCataloguesAndShareTheBar) {
  // Both hosts are scripted at once, because the jobs run side by side.
  net_.script(
      {{"routes",
        {{{"host", stac_host}, {"responses", json::array({ok(page(json::array({collection("a"), collection("b")})))})}},
         {{"host", sdmx_host}, {"responses", json::array({{{"status", 200}, {"body", sdmx_listing}}})}}}}});
  const sources::SourceSpec stac_row = row(sources::kind::Stac{stac_config}, "test-stac");
  const sources::SourceSpec sdmx_row = row(sources::kind::Sdmx{sdmx_config}, "test-sdmx");
  const sources::SourceSpec live_row = row(sources::kind::Live{never_called}, "test-live");
  const core::SourceContext shared = context();
  // One progress handle with a total of 3 is shared by all three jobs. Each job advances it once,
  // which is why it ends at 3.
  core::ProgressHandle bar = core::fanout_progress(3, "catalogs");

  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // Each slot is written only by its own thread and read only after the threads have been joined.
  std::optional<CatalogJobAnswer> answers[3];
  {
    // std::jthread joins on destruction, so leaving this block waits for all three jobs before any
    // answer is read.
    std::jthread jobs[] = {
        std::jthread([&] {
          answers[0].emplace(refresh_catalog_job({stac_row, shared, bar}));
        }),
        std::jthread([&] {
          answers[1].emplace(refresh_catalog_job({sdmx_row, shared, bar}));
        }),
        std::jthread([&] {
          answers[2].emplace(refresh_catalog_job({live_row, shared, bar}));
        }),
    };
  }
  ASSERT_TRUE(answers[0] && answers[0]->ok());
  EXPECT_EQ(answers[0]->value(), 2u);
  ASSERT_TRUE(answers[1] && answers[1]->ok());
  EXPECT_EQ(answers[1]->value(), 2u);
  ASSERT_TRUE(answers[2] && answers[2]->ok());
  // The Live row succeeds with a count of 0 and, as checked below, stores no file.
  EXPECT_EQ(answers[2]->value(), 0u);
  EXPECT_EQ(bar.position(), 3u);

  const auto stac_entry = stored("test-stac");
  ASSERT_TRUE(stac_entry.has_value());
  EXPECT_EQ(titles(*stac_entry->value), (std::vector<std::string>{"Collection a", "Collection b"}));
  EXPECT_TRUE(core::is_current_version(*stac_entry));
  // The stored time is in seconds since the epoch and must fall within a minute after the start of
  // the run.
  EXPECT_GE(stac_entry->stored, before);
  EXPECT_LE(stac_entry->stored, before + 60);
  const auto sdmx_entry = stored("test-sdmx");
  ASSERT_TRUE(sdmx_entry.has_value());
  EXPECT_EQ(titles(*sdmx_entry->value), (std::vector<std::string>{"Consumer prices", "Gross domestic product"}));
  EXPECT_FALSE(stored("test-live").has_value());
}

TEST_F(WarmJobs, DownloadsWhateverTheAgeOfTheStoredCopy) {
  const sources::SourceSpec stac_row = row(sources::kind::Stac{stac_config}, "test-stac");
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  Dataset old;
  old.title = "Old";
  old.url = "https://stac.example.org/v1/collections/old";
  // The copy is written 60 seconds back. The job must still download and replace it, so a fresh
  // copy is no reason to skip the request.
  core::write_cache_entry(scratch_.path(), core::CacheKind::Catalogs, "test-stac", now - 60, std::vector{old});

  script_route(stac_host, json::array({ok(page(json::array({collection("new")})))}));
  const std::size_t mark = net_.http_requests().size();
  const auto answer = refresh_catalog_job({stac_row, context(), core::fanout_progress(1, "catalogs")});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), 1u);
  EXPECT_EQ(since(mark).size(), 1u) << "a minute-old copy is downloaded again";
  EXPECT_EQ(titles(*stored("test-stac")->value), std::vector<std::string>{"Collection new"});
}

TEST_F(WarmJobs, FailedDownloadLeavesTheStoredCopyUntouched) {
  const sources::SourceSpec sdmx_row = row(sources::kind::Sdmx{sdmx_config}, "test-sdmx");
  const auto path = core::cache_path(scratch_.path(), core::CacheKind::Catalogs, "test-sdmx");
  // The exact bytes of the stored file, compared again after each failed job.
  const std::string before = "{\"stored\":1,\"version\":\"0.7.0\",\"value\":[]}";
  testing::write_test_file(path, before);

  script_route(sdmx_host, json::array({{{"status", 502}, {"body", "bad gateway"}}}));
  core::ProgressHandle bar = core::fanout_progress(2, "catalogs");
  // A 502 comes back as a status failure. The stored file stays byte for byte as it was, and the
  // bar still moves on.
  const auto answer = refresh_catalog_job({sdmx_row, context(), bar});
  ASSERT_FALSE(answer.ok());
  ASSERT_TRUE(std::holds_alternative<FailureKind>(answer.error()));
  EXPECT_EQ(std::get<FailureKind>(answer.error()), FailureKind::status(502));
  EXPECT_EQ(testing::read_test_file(path), before);
  EXPECT_EQ(bar.position(), 1u) << "a failed job still advances the bar";

  // A well-formed listing with no Dataflow elements fails as Shape, and it must not overwrite the
  // stored copy with an empty catalogue either.
  script_route(sdmx_host, json::array({{{"status", 200}, {"body", "<Structure/>"}}}));
  const auto empty = refresh_catalog_job({sdmx_row, context(), bar});
  ASSERT_FALSE(empty.ok());
  ASSERT_TRUE(std::holds_alternative<FailureKind>(empty.error()));
  EXPECT_EQ(std::get<FailureKind>(empty.error()).kind(), FailureKind::Kind::Shape);
  EXPECT_EQ(testing::read_test_file(path), before);
  EXPECT_EQ(bar.position(), 2u);
}

// The warm run is asked to store the catalogue: one it downloaded but could not store is its
// answer, with the writer's error, and not a count of records.
TEST_F(WarmJobs, ACatalogueThatCannotBeStoredIsTheAnswer) {
  const sources::SourceSpec stac_row = row(sources::kind::Stac{stac_config}, "test-stac");
  const auto folder = scratch_.path() / "catalogs";
  // A plain file sits where the catalogs folder would go, so the catalogue is downloaded but
  // cannot be written.
  testing::write_test_file(folder, "a file where the folder should be");

  script_route(stac_host, json::array({ok(page(json::array({collection("a")})))}));
  core::ProgressHandle bar = core::fanout_progress(1, "catalogs");
  const auto answer = refresh_catalog_job({stac_row, context(), bar});
  ASSERT_FALSE(answer.ok());
  ASSERT_TRUE(std::holds_alternative<core::Error>(answer.error()));
  const auto& error = std::get<core::Error>(answer.error());
  // The error names the file it tried to write, and its one cause names the folder path that is
  // not a directory.
  EXPECT_EQ(error.message(), "cannot write " + (folder / "test-stac.json").string());
  EXPECT_EQ(error.causes(), std::vector<std::string>{folder.string() + " is not a directory"});
  // The blocking file is left as it was, and the bar still counts the job as done.
  EXPECT_EQ(testing::read_test_file(folder), "a file where the folder should be");
  EXPECT_EQ(bar.position(), 1u);
}

}  // namespace
}  // namespace quorvane::engine
