// Reading STAC collections, finding the next page and dropping shared DOIs: no network.
#include "sources/stac.h"

#include <gtest/gtest.h>

#include "core/answer_memory.h"
#include "core/json_read.h"
#include "core/text.h"
#include "support/dataset_print.h"

namespace quorvane::sources {
namespace {

using core::Dataset;
using nlohmann::json;

// The collection page is this prefix followed directly by the id, with nothing escaped.
const StacConfig with_page{"https://stac.example.org/api/v1/collections", "Example Space Agency",
                           "https://browser.example.org/collections/"};
// With no page prefix, the url is the API collections URL, a slash and the id.
const StacConfig without_page{"https://stac.example.org/api/v1/collections", "Example Space Agency", std::nullopt};

// Every record the walk yields over the array.
std::vector<Dataset> read_all(const json& collections, const StacConfig& config) {
  // Each read_stac_collection call returns the next element that makes a record, passing over the
  // rest, and returns nothing once the array is used up.
  std::vector<Dataset> records;
  // The scan keeps pointers to the array and the config, so both must outlive it; get_ref throws
  // unless collections is a JSON array.
  StacCollections scan{&collections.get_ref<const json::array_t&>(), &config};
  while (auto record = read_stac_collection(scan)) records.push_back(std::move(*record));
  return records;
}

// A collection as a large STAC service sends it: Markdown description, keywords, extents, links,
// providers, assets and item assets, none of which but the few mapped members may leave a trace.
const char* const imagery_collection = R"({
  "type": "Collection",
  "id": "sentinel-2-l2a",
  "stac_version": "1.0.0",
  "title": "Sentinel-2 Level-2A",
  "description": "The [Sentinel-2](https://sentinel.esa.int/web/sentinel/missions/sentinel-2) program provides **global** imagery in thirteen spectral bands.\n\n## Processing\n\n* Atmospheric correction with `Sen2Cor`\n* Cloud masks",
  "license": "proprietary",
  "keywords": ["Sentinel", "Copernicus", "ESA", "Satellite"],
  "sci:doi": "10.5270/S2_-742ikth",
  "updated": "2024-03-05T12:00:00Z",
  "extent": {
    "spatial": {"bbox": [[-180, -90, 180, 90]]},
    "temporal": {"interval": [["2015-06-27T10:25:31Z", null]]}
  },
  "providers": [{"name": "ESA", "roles": ["producer", "licensor"], "url": "https://sentinel.esa.int"}],
  "links": [
    {"rel": "license", "href": "https://scihub.copernicus.eu/twiki/pub/SciHubWebPortal/TermsConditions/Sentinel_Data_Terms_and_Conditions.pdf"},
    {"rel": "items", "type": "application/geo+json", "href": "https://stac.example.org/api/v1/collections/sentinel-2-l2a/items"},
    {"rel": "parent", "href": "https://stac.example.org/api/v1/"}
  ],
  "assets": {"thumbnail": {"href": "https://example.org/s2.png", "type": "image/png"}},
  "item_assets": {"B01": {"type": "image/tiff; application=geotiff"}},
  "summaries": {"platform": ["Sentinel-2A", "Sentinel-2B"]}
})";

// Only id, title, description, sci:doi, license and updated can reach the record; keywords,
// extents, providers, links, assets and summaries leave nothing. The Markdown description loses
// link targets, emphasis, heading marks, bullets and code ticks, and its line breaks and blank
// lines become single spaces.
TEST(StacCollection, MapsTheMembersOfARealShapedCollection) {
  const json collections = json::array({json::parse(imagery_collection)});
  const auto records = read_all(collections, with_page);
  ASSERT_EQ(records.size(), 1u);
  const Dataset& d = records[0];
  EXPECT_EQ(d.title, "Sentinel-2 Level-2A");
  EXPECT_EQ(d.url, "https://browser.example.org/collections/sentinel-2-l2a");
  EXPECT_EQ(d.description,
            "The Sentinel-2 program provides global imagery in thirteen spectral bands. Processing Atmospheric "
            "correction with Sen2Cor Cloud masks");
  // The DOI is kept with its suffix lower-cased.
  EXPECT_EQ(d.doi, "10.5270/s2_-742ikth");
  EXPECT_EQ(d.publisher, "Example Space Agency");
  // "proprietary" is dropped as a licence word, like "various" and "other" in FieldRules, whereas
  // "Proprietary" with a capital stays.
  EXPECT_EQ(d.license, std::nullopt);
  // updated keeps only its date part.
  EXPECT_EQ(d.updated, "2024-03-05");
  EXPECT_EQ(d.size_bytes, std::nullopt);
  EXPECT_EQ(d.popularity, std::nullopt);
  EXPECT_TRUE(d.aliases.empty());
}

// Each case reads one collection alone, and an empty expected means the walk must yield no record.
// A space in the id makes an unusable link, so that collection is skipped rather than kept without
// one.
TEST(StacCollection, FieldRules) {
  struct Case {
    const char* name;
    json collection;
    const StacConfig* config;
    std::optional<Dataset> expected;
  };
  // Sets only the fields every kept collection gets, so comparing whole Datasets also checks that
  // no other field was filled.
  const auto record = [](std::string title, std::string url) {
    Dataset d;
    d.title = std::move(title);
    d.url = std::move(url);
    d.publisher = "Example Space Agency";
    return d;
  };
  const auto with = [](Dataset d, auto change) {
    change(d);
    return d;
  };
  // A blank title, even one of invisible characters, falls back to the id, and numeric ids and
  // descriptions are read as their digits. Licence words are dropped only when spelled exactly.
  // sci:doi is reduced to a lower-cased DOI or dropped when it holds none. An unparsable updated
  // text is kept as given, markup-only or blank descriptions give none, and tags in a title are
  // removed.
  const Case cases[] = {
      {"the page prefix comes straight before the id, unescaped",
       {{"id", "cop dem/30"}, {"title", "DEM"}},
       &with_page,
       std::nullopt},  // a space makes no usable link: skipped by the builder
      {"the page prefix comes straight before the id",
       {{"id", "cop-dem-glo-30"}, {"title", "Copernicus DEM GLO-30"}},
       &with_page,
       record("Copernicus DEM GLO-30", "https://browser.example.org/collections/cop-dem-glo-30")},
      {"without a page the collection in the API",
       {{"id", "naip"}, {"title", "NAIP"}},
       &without_page,
       record("NAIP", "https://stac.example.org/api/v1/collections/naip")},
      {"no title: the id stands for it",
       {{"id", "landsat-c2-l2"}},
       &without_page,
       record("landsat-c2-l2", "https://stac.example.org/api/v1/collections/landsat-c2-l2")},
      {"a blank title counts as none",
       {{"id", "era5"}, {"title", " \u200b "}},
       &without_page,
       record("era5", "https://stac.example.org/api/v1/collections/era5")},
      {"a numeric id is read as its digits",
       {{"id", 42}, {"title", "Forty-two"}},
       &without_page,
       record("Forty-two", "https://stac.example.org/api/v1/collections/42")},
      {"no id: skipped", {{"title", "Orphan"}}, &with_page, std::nullopt},
      {"an id that is not text or number: skipped",
       {{"id", json::array({"a"})}, {"title", "T"}},
       &with_page,
       std::nullopt},
      {"an element that is not an object: skipped", "just a string", &with_page, std::nullopt},
      {"a vague licence word is dropped",
       {{"id", "a"}, {"title", "A"}, {"license", "various"}},
       &without_page,
       record("A", "https://stac.example.org/api/v1/collections/a")},
      {"the word other is dropped too",
       {{"id", "a"}, {"title", "A"}, {"license", "other"}},
       &without_page,
       record("A", "https://stac.example.org/api/v1/collections/a")},
      {"licence words are compared exactly",
       {{"id", "a"}, {"title", "A"}, {"license", "Proprietary"}},
       &without_page,
       with(record("A", "https://stac.example.org/api/v1/collections/a"),
            [](Dataset& d) { d.license = "Proprietary"; })},
      {"a named licence stays",
       {{"id", "a"}, {"title", "A"}, {"license", "CC-BY-4.0"}},
       &without_page,
       with(record("A", "https://stac.example.org/api/v1/collections/a"), [](Dataset& d) { d.license = "CC-BY-4.0"; })},
      {"a DOI link is reduced to the DOI",
       {{"id", "a"}, {"title", "A"}, {"sci:doi", "https://doi.org/10.24381/CDS.ADBB2D47"}},
       &without_page,
       with(record("A", "https://stac.example.org/api/v1/collections/a"),
            [](Dataset& d) { d.doi = "10.24381/cds.adbb2d47"; })},
      {"text that holds no DOI gives none",
       {{"id", "a"}, {"title", "A"}, {"sci:doi", "pending"}},
       &without_page,
       record("A", "https://stac.example.org/api/v1/collections/a")},
      {"a date that is not one stays as given",
       {{"id", "a"}, {"title", "A"}, {"updated", "last spring"}},
       &without_page,
       with(record("A", "https://stac.example.org/api/v1/collections/a"),
            [](Dataset& d) { d.updated = "last spring"; })},
      {"a description of markup alone gives none",
       {{"id", "a"}, {"title", "A"}, {"description", "![logo](https://example.org/logo.png)"}},
       &without_page,
       record("A", "https://stac.example.org/api/v1/collections/a")},
      {"a description of blanks and invisible characters gives none",
       {{"id", "a"}, {"title", "A"}, {"description", " \u200b\n\t "}},
       &without_page,
       record("A", "https://stac.example.org/api/v1/collections/a")},
      {"a numeric description is read as its digits",
       {{"id", "a"}, {"title", "A"}, {"description", 2024}},
       &without_page,
       with(record("A", "https://stac.example.org/api/v1/collections/a"), [](Dataset& d) { d.description = "2024"; })},
      {"a title of markup is cleaned",
       {{"id", "a"}, {"title", "ERA5 <b>hourly</b>"}},
       &without_page,
       record("ERA5 hourly", "https://stac.example.org/api/v1/collections/a")},
  };
  // SCOPED_TRACE labels every failure inside the loop with the case name, since the expectations
  // themselves carry no message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = read_all(json::array({c.collection}), *c.config);
    if (!c.expected) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], *c.expected);
  }
}

// One hundred copies of "**band** " are 900 characters with markup and 500 without. The clipped
// text must end in a whole "band" followed by "...", stay within description_limit + 3 characters
// and keep no asterisk.
TEST(StacCollection, LongDescriptionsAreClipped) {
  std::string words;
  for (int i = 0; i < 100; ++i) words += "**band** ";
  const auto records = read_all(json::array({{{"id", "a"}, {"title", "A"}, {"description", words}}}), with_page);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].description.has_value());
  EXPECT_TRUE(records[0].description->ends_with("band..."));
  EXPECT_LE(records[0].description->size(), core::description_limit + 3);
  EXPECT_EQ(records[0].description->find('*'), std::string::npos);
}

// Non-record elements in the middle are passed over without ending the walk, and later collections
// still come out in array order.
TEST(StacCollection, TheWalkYieldsRecordsInOrderAndSkipsTheRest) {
  const json collections = json::array({
      {{"id", "first"}},
      {{"title", "no id"}},
      42,
      {{"id", "second"}},
      {{"id", "third"}},
  });
  const auto records = read_all(collections, without_page);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].title, "first");
  EXPECT_EQ(records[1].title, "second");
  EXPECT_EQ(records[2].title, "third");

  // A new scan starts again at the start of the array; here it is run to the end only to test what
  // one more call returns.
  StacCollections scan{&collections.get_ref<const json::array_t&>(), &without_page};
  while (read_stac_collection(scan)) {
  }
  EXPECT_FALSE(read_stac_collection(scan)) << "a finished walk stays finished";
  const json empty = json::array();
  EXPECT_TRUE(read_all(empty, without_page).empty());
}

// The records a listing page gives when its tree is built whole and walked.
std::vector<Dataset> read_page_as_tree(const std::string& text, const StacConfig& config) {
  // A large pool bound and no stream: read_json builds the whole page tree, which is the reference
  // the streamed records are compared to.
  core::MemoryPool pool(std::size_t{1} << 30);
  core::AnswerCharge charge(pool);
  const core::JsonRead read = core::read_json(text, charge);
  EXPECT_FALSE(read.problem || read.over_bound);
  // The page yields records only when it is an object whose collections member is an array; any
  // other page gives an empty list.
  const json* collections =
      read.value.is_object() && read.value.contains("collections") ? &read.value["collections"] : nullptr;
  if (collections == nullptr || !collections->is_array()) return {};
  return read_all(*collections, config);
}

// Listing pages as services send them and as they go wrong: the records read collection by
// collection while the page streams in are the records of the whole tree, in the same order, and
// the catalogue is sized once, to the page's own count of collections long enough to hold an id.
TEST(StacCollectionsStream, GivesTheRecordsOfTheWholeTree) {
  std::string many = R"({"type": "FeatureCollection", "collections": [)";
  // 3000 collections: every seventh has a null title, and every third has a description with
  // markup and braces while the rest have a number. Every fifth has the licence "various", and
  // DOIs repeat every 1000 so each occurs three times. Quotes, brackets and commas inside strings
  // make the stream keep track of string bounds.
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) many += ",";
    many += json{{"id", "set-" + std::to_string(i)},
                 {"title", i % 7 == 0 ? json(nullptr) : json("Collection [" + std::to_string(i) + "], \"quoted\"")},
                 {"description", i % 3 == 0 ? json("**Bold** {braces} and [brackets]") : json(i)},
                 {"license", i % 5 == 0 ? "various" : "CC-BY-4.0"},
                 {"sci:doi", "10.5555/set." + std::to_string(i % 1000)},
                 {"links", json::array({{{"rel", "self"}, {"href", "https://x.example.org/" + std::to_string(i)}}})}}
                .dump();
  }
  many += R"(], "links": [{"rel": "next", "href": "https://stac.example.org/next"}], "numberReturned": 3000})";
  std::string among_tiny = R"({"collections": [{"id": "a"})";
  // 3000 tiny elements, 0 and "", between two collections; only the two objects count towards
  // listed.
  for (int i = 0; i < 3000; ++i) among_tiny += i % 2 == 0 ? ", 0" : R"(, "")";
  among_tiny += R"(, {"id": "b"}]})";
  // listed counts elements, not records. In the second case it is 7 though far fewer records come
  // out. With a repeated collections member it is the first list's count (2, then 1), although
  // that list's records are dropped.
  const struct {
    const char* name;
    std::string text;
    std::size_t listed;  // elements of the page's collections list that are long enough to hold an id
  } cases[] = {
      {"a real-shaped collection between links",
       std::string(R"({"links": [{"rel": "self", "href": "https://stac.example.org/"}], "collections": [)") +
           imagery_collection + R"(], "context": {"returned": 1}})",
       1},
      {"elements that make no record are passed over",
       R"({"collections": [{"id": "first"}, {"title": "no id"}, 42, "text", null, [1, [2]], {"id": ["a"]},
           {"id": "cop dem/30"}, {"id": 7, "title": "Seven", "license": "other"}, {"id": "last"}]})",
       7},
      {"collections among thousands of tiny values", among_tiny, 2},
      {"a repeated collections member: the last list",
       R"({"collections": [{"id": "a"}, {"id": "b"}], "links": [], "collections": [{"id": "c"}]})", 2},
      {"a repeated collections member: the last no list",
       R"({"collections": [{"id": "a"}], "collections": {"id": "b"}})", 1},
      {"a collections list nested inside a collection is its own member",
       R"({"collections": [{"id": "outer", "collections": [{"id": "inner"}], "description": "a ], b [ \" c"}]})", 1},
      {"the same name elsewhere before the list",
       R"({"summary": {"collections": [{"id": "elsewhere"}]}, "title": "collections", "collections": [{"id": "a"}]})",
       1},
      {"escaped text in names and values",
       R"({"colle\"ctions": [{"id": "x"}], "collections": [{"id": "a\"b\\", "title": "\u00e9t\u00e9"}]})", 1},
      {"an empty list", R"({"collections": [], "links": []})", 0},
      {"a list that is not one", R"({"collections": {"id": "a"}})", 0},
      {"thousands of collections", many, 3000},
  };
  // Each page is read twice for each config: as a whole tree walked by read_page_as_tree, and
  // through stac_collections_stream while parsing. The streamed records must equal the walked
  // ones, in the same order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const StacConfig* config : {&with_page, &without_page}) {
      const std::vector<Dataset> want = read_page_as_tree(c.text, *config);
      std::vector<Dataset> got;
      // got is filled by the stream while read_json parses, so it has to stay alive for the whole
      // read.
      const core::ItemsStream stream = stac_collections_stream(*config, got);
      core::MemoryPool pool(std::size_t{1} << 30);
      core::AnswerCharge charge(pool);
      const core::JsonRead read = core::read_json(c.text, charge, stream);
      ASSERT_FALSE(read.problem || read.over_bound);
      EXPECT_EQ(got, want);
      // A capacity exactly equal to listed means the catalogue was reserved once, from a count
      // taken over the page, and did not grow as records were appended.
      EXPECT_EQ(got.capacity(), c.listed);
      // The rest of the page stays for the walk: the next link is found as before.
      EXPECT_EQ(stac_next_link(read.value), stac_next_link(json::parse(c.text)));
    }
  }
}

// A page whose collections member comes twice drops the records of its first list, and only those.
TEST(StacCollectionsStream, ARepeatedListDropsOnlyItsOwnPagesRecords) {
  // One stream and one catalogue serve four pages in turn. A page with a second collections member
  // loses its first list's records (c and e), whether the later member is a list (giving d) or not
  // (giving nothing). Records from earlier pages stay.
  std::vector<Dataset> catalog;
  const core::ItemsStream stream = stac_collections_stream(without_page, catalog);
  for (const char* page :
       {R"({"collections": [{"id": "a"}, {"id": "b"}]})",
        R"({"collections": [{"id": "c"}], "collections": [{"id": "d"}], "links": []})",
        R"({"collections": [{"id": "e"}], "collections": 5})", R"({"collections": [{"id": "f"}]})"}) {
    // Each page gets a fresh pool and charge; only the stream and its catalogue carry state from
    // page to page.
    core::MemoryPool pool(std::size_t{1} << 30);
    core::AnswerCharge charge(pool);
    ASSERT_FALSE(core::read_json(page, charge, stream).problem);
  }
  std::vector<std::string> titles;
  for (const Dataset& record : catalog) titles.push_back(record.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "d", "f"}));
}

// Page after page of a long listing, the catalogue is moved a few times, not once per page.
TEST(StacCollectionsStream, ALongListingMovesTheCatalogueAFewTimes) {
  // stac_page_limit full pages of stac_page_size collections go through one stream. A move is
  // counted whenever the catalogue's buffer address changes after a page, the first page counting
  // as one, and at most twelve are allowed.
  std::string page = R"({"collections": [)";
  // Every element has the same id, and nothing merges them, so the catalogue must end with one
  // record per element.
  for (std::size_t i = 0; i < stac_page_size; ++i) page += (i == 0 ? "" : ",") + std::string(R"({"id": "c"})");
  page += "]}";
  std::vector<Dataset> catalog;
  const core::ItemsStream stream = stac_collections_stream(without_page, catalog);
  std::size_t moves = 0;
  const Dataset* at = nullptr;
  for (std::size_t pages = 0; pages < stac_page_limit; ++pages) {
    core::MemoryPool pool(std::size_t{1} << 30);
    core::AnswerCharge charge(pool);
    ASSERT_FALSE(core::read_json(page, charge, stream).problem);
    if (catalog.data() != at) ++moves;
    at = catalog.data();
  }
  EXPECT_EQ(catalog.size(), stac_page_size * stac_page_limit);
  EXPECT_LE(moves, 12u);
}

// The next link is the first object in links whose rel is exactly the string "next" and whose href
// is not blank. The href is returned untouched, whether relative or holding spaces.
TEST(StacNextLink, OnlyAnExactNextRelWithAnHrefCounts) {
  struct Case {
    const char* name;
    json page;
    std::optional<std::string> expected;
  };
  const auto links = [](json list) { return json{{"collections", json::array()}, {"links", std::move(list)}}; };
  const Case cases[] = {
      {"no links", {{"collections", json::array()}}, std::nullopt},
      {"links not an array", links({{"rel", "next"}, {"href", "https://a.example/2"}}), std::nullopt},
      {"a plain next link",
       links({{{"rel", "self"}, {"href", "https://a.example/1"}}, {{"rel", "next"}, {"href", "https://a.example/2"}}}),
       "https://a.example/2"},
      {"the first of two next links",
       links({{{"rel", "next"}, {"href", "https://a.example/2"}}, {{"rel", "next"}, {"href", "https://a.example/3"}}}),
       "https://a.example/2"},
      {"a capitalised rel", links({{{"rel", "Next"}, {"href", "https://a.example/2"}}}), std::nullopt},
      {"a rel array holding next", links({{{"rel", json::array({"next"})}, {"href", "https://a.example/2"}}}),
       std::nullopt},
      {"a rel with spaces around", links({{{"rel", " next"}, {"href", "https://a.example/2"}}}), std::nullopt},
      {"a next link without href is passed over",
       links({{{"rel", "next"}}, {{"rel", "next"}, {"href", "https://a.example/3"}}}), "https://a.example/3"},
      {"a blank href is none", links({{{"rel", "next"}, {"href", "  "}}}), std::nullopt},
      {"elements that are not objects are passed over",
       links({"next", json::array({"next"}), {{"rel", "next"}, {"href", "https://a.example/2"}}}),
       "https://a.example/2"},
      {"a relative href is kept as it stands", links({{{"rel", "next"}, {"href", "?page=2"}}}), "?page=2"},
      {"the href as written: nothing is resolved or escaped",
       links({{{"rel", "next"}, {"href", "https://a.example/c?token=a b&limit=1000"}}}),
       "https://a.example/c?token=a b&limit=1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stac_next_link(c.page), c.expected);
  }
  // A page that is not an object has no links member, so a bare array of links gives nothing.
  EXPECT_EQ(stac_next_link(json::array({{{"rel", "next"}, {"href", "https://a.example/2"}}})), std::nullopt);
}

// A DOI held by two or more records is cleared from every one of them, and the records themselves
// stay in order. Matching is exact: "10.1/SHARED" differs from "10.1/shared" and keeps its DOI,
// and a DOI held once is left alone.
TEST(SharedDois, RemovedFromEveryHolderWhileTheRecordsStay) {
  const auto record = [](const char* title, std::optional<std::string> doi) {
    Dataset d;
    d.title = title;
    d.url = "https://example.org/" + std::string(title);
    d.doi = std::move(doi);
    return d;
  };
  // a and d share one DOI, e, f and g share another, and b has none to start with.
  std::vector<Dataset> catalog = {
      record("a", "10.1/shared"), record("b", std::nullopt),  record("c", "10.1/own"),    record("d", "10.1/shared"),
      record("e", "10.1/thrice"), record("f", "10.1/thrice"), record("g", "10.1/thrice"), record("h", "10.1/SHARED"),
  };
  drop_shared_dois(catalog);
  ASSERT_EQ(catalog.size(), 8u);
  const char* titles = "abcdefgh";
  const std::optional<std::string> expected[] = {std::nullopt, std::nullopt, "10.1/own",   std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, "10.1/SHARED"};
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    EXPECT_EQ(catalog[i].title, std::string(1, titles[i]));
    EXPECT_EQ(catalog[i].doi, expected[i]) << catalog[i].title;
  }

  std::vector<Dataset> unique = {record("a", "10.1/a"), record("b", "10.1/b")};
  drop_shared_dois(unique);
  EXPECT_EQ(unique[0].doi, "10.1/a");
  EXPECT_EQ(unique[1].doi, "10.1/b");
}

}  // namespace
}  // namespace quorvane::sources
