// Every catalogue source's records stored the way a download stores them and read back three ways:
// record by record through a taker (the search's way), as a kept list, and as a plain JSON tree
// mapped here field by field. All three must give the records that were stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/answer_memory.h"
#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "core/json_read.h"
#include "sources/aws.h"
#include "sources/cellxgene.h"
#include "sources/census.h"
#include "sources/earth_engine.h"
#include "sources/eurostat.h"
#include "sources/fiscal_data.h"
#include "sources/materials_project.h"
#include "sources/nomad.h"
#include "sources/openml.h"
#include "sources/openneuro.h"
#include "sources/physionet.h"
#include "sources/registry.h"
#include "sources/sdmx.h"
#include "sources/stac.h"
#include "sources/tfds.h"
#include "sources/uci.h"
#include "sources/who.h"
#include "sources/worldbank.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"
#include "support/scratch_folder.h"
#include "support/scripted_exchange.h"

namespace quorvane::engine {
namespace {

using core::Dataset;
using nlohmann::json;
using sources::SourceAnswer;
using sources::SourceKind;

// An object of the answer with some members changed: a null removes the member.
json varied(const char* text, const json& changes) {
  // Parsed afresh on each call, so variants built from one constant share no members; json::parse
  // throws on text that is not JSON.
  json object = json::parse(text);
  testing::apply_changes(object, changes);
  return object;
}

// Answers of the sources whose own tests build them in place, in the same shapes: each holds a
// record rich in fields followed by a sparse one, so that a field left over from the record before
// would show.

const char* const worldbank_indicator = R"json({
  "id": "NY.GDP.MKTP.CD", "name": "GDP (current US$)", "unit": "",
  "source": {"id": "2", "value": "World Development Indicators"},
  "sourceNote": "GDP at purchaser's prices is the sum of gross value added by all resident producers.",
  "sourceOrganization": "World Bank national accounts data, and OECD National Accounts data files.",
  "topics": [{"id": "3", "value": "Economy & Growth "}]})json";

// Two apis entries with different last_updated values; the sparse variant keeps only id, title, a
// new path and update_frequency, so publisher, both descriptions and apis all vanish after a
// record that held them.
const char* const fiscal_dataset = R"json({
  "dataset_id": "015-BFS-2014Q3-xx", "title": "Debt to the Penny", "dataset_path": "debt-to-the-penny",
  "publisher": "Bureau of the Fiscal Service",
  "short_description": "Total public debt outstanding, reported each day.",
  "long_description": "The Debt to the Penny dataset provides information about the total outstanding public debt.",
  "update_frequency": "Daily",
  "apis": [{"api_id": "1", "endpoint_txt": "v2/accounting/od/debt_to_penny", "last_updated": "2024-01-31"},
           {"api_id": "2", "endpoint_txt": "v2/accounting/od/debt_to_penny_extra",
            "last_updated": "2024-03-01"}]})json";

// The sparse variant gets another identifier and loses description, license, modified and
// publisher, while distribution and the empty keyword array stay.
const char* const census_dataset = R"json({
  "c_vintage": 2019, "c_dataset": ["acs", "acs1"], "c_isAggregate": true, "@type": "dcat:Dataset",
  "title": "American Community Survey", "accessLevel": "public",
  "description": "The American Community Survey (ACS) is an ongoing survey that provides data every year.",
  "distribution": [{"@type": "dcat:Distribution", "accessURL": "http://api.census.gov/data/2019/acs/acs1",
                    "format": "API", "mediaType": "application/json", "title": "API endpoint"}],
  "identifier": "https://api.census.gov/data/id/ACSDT1Y2019", "keyword": [],
  "license": "https://creativecommons.org/publicdomain/zero/1.0/", "modified": "2020-04-13 00:00:00.0",
  "publisher": {"@type": "org:Organization", "name": "U.S. Census Bureau"}})json";

// The sparse variant gets its own collection_url and loses description, doi and both dates.
const char* const cellxgene_collection = R"json({
  "collection_id": "c1a2b3", "collection_url": "https://cellxgene.cziscience.com/collections/c1a2b3",
  "name": "Human lung cell atlas", "description": "Single-cell RNA-seq of 58 lungs.",
  "doi": "10.1038/s41586-020-2922-4", "published_at": "2021-03-01T12:00:00.000000+00:00",
  "revised_at": "2023-07-20T08:30:00.000000+00:00", "visibility": "PUBLIC"})json";

// main_storage_size, 7382316417, is above 2^32; the sparse ptb-xl variant loses abstract, both
// DOIs, license, publish_date and the size, keeping slug, version, title, is_latest_version,
// resource_type and short_description.
const char* const physionet_project = R"json({
  "slug": "mimic-iv", "version": "2.2", "title": "MIMIC-IV",
  "abstract": "<p>Retrospectively collected medical data.</p>",
  "core_doi": "10.13026/6mm1-ek67", "version_doi": "10.13026/7vcr-e114", "is_latest_version": true,
  "publish_date": "2023-01-06", "license": {"name": "PhysioNet Credentialed Health Data License 1.5.0", "id": 4},
  "main_storage_size": 7382316417, "resource_type": "Database", "short_description": "Clinical database"})json";

// The sparse variant is renamed dielectric and loses description and license.
const char* const mp_project = R"json({
  "name": "carrier_transport", "title": "Carrier Transport",
  "long_title": "Electronic transport properties of 48000 compounds",
  "description": "Effective masses and conductivities from BoltzTraP.", "license": "CCA4"})json";

// Nested: readme and description sit inside latestSnapshot, whose size, 85000000000, is also above
// 2^32; the sparse variant keeps only its id, with analytics and latestSnapshot dropped whole.
const char* const openneuro_node = R"json({
  "id": "ds000117", "analytics": {"downloads": 5321},
  "latestSnapshot": {
    "created": "2024-05-02T10:11:12.000Z", "size": 85000000000,
    "readme": "# Multisubject, multimodal face processing\n\nMEG, EEG and **fMRI** of 16 participants.",
    "description": {"Name": "Multisubject face processing", "DatasetDOI": "doi:10.18112/openneuro.ds000117.v1.0.6",
                    "License": "CC0"}}})json";

// The sparse variant is ds2 without doi and dataset_create_time.
const char* const nomad_dataset = R"json({
  "dataset_id": "ds1", "dataset_name": "Perovskite relaxations 1",
  "doi": "https://doi.org/10.17172/NOMAD/2024.01.01-1", "dataset_create_time": "2024-01-02T03:04:05.678000+00:00",
  "dataset_type": "owned", "user_id": "u1"})json";

// Given whole rather than varied: three indicators under value, the second named only by a
// reference to the first's code, the third a plain one.
const char* const who_indicators = R"json({"@odata.context": "https://ghoapi.azureedge.net/api/$metadata#Indicator",
  "value": [{"IndicatorCode": "WHOSIS_000001", "IndicatorName": "Life expectancy at birth (years)", "Language": "EN"},
            {"IndicatorCode": "B", "IndicatorName": "See WHOSIS_000001", "Language": "EN"},
            {"IndicatorCode": "C", "IndicatorName": "Healthy life expectancy (HALE)", "Language": "EN"}]})json";

// A table of contents: a dataset deep in folders with a date, then one at the top without either.
const char* const eurostat_toc =
    "\"title\"\t\"code\"\t\"type\"\t\"last update of data\"\t\"last table structure change\"\t\"data start\"\t"
    "\"data end\"\t\"values\"\n"
    "\"Database by themes\"\t\"data\"\t\"folder\"\t\" \"\t\" \"\t\"2000\"\t\"2023\"\t\"\"\n"
    "\"    Economy\"\t\"economy\"\t\"folder\"\t\" \"\t\" \"\t\"2000\"\t\"2023\"\t\"\"\n"
    "\"        GDP and main components\"\t\"nama_10_gdp\"\t\"dataset\"\t\"05.03.2024\"\t\" "
    "\"\t\"2000\"\t\"2023\"\t\"\"\n"
    "\"        Prices\"\t\"prc_hicp\"\t\"table\"\t\"1.2.2023\"\t\" \"\t\"2000\"\t\"2023\"\t\"\"\n"
    "\"Loose dataset\"\t\"loose\"\t\"dataset\"\t\" \"\t\" \"\t\"2000\"\t\"2023\"\t\"\"\n";

// A listing page: a collection as a large service sends it, then sparse ones and elements that
// make no record.
const char* const stac_page = R"json({"links": [{"rel": "self", "href": "https://stac.example.org/"}], "collections": [
  {"type": "Collection", "id": "sentinel-2-l2a", "stac_version": "1.0.0", "title": "Sentinel-2 Level-2A",
   "description": "The [Sentinel-2](https://sentinel.esa.int/web/sentinel/missions/sentinel-2) program provides **global** imagery in thirteen spectral bands.\n\n## Processing\n\n* Atmospheric correction with `Sen2Cor`\n* Cloud masks",
   "license": "CC-BY-4.0", "keywords": ["Sentinel", "Copernicus"], "sci:doi": "10.5270/S2_-742ikth",
   "updated": "2024-03-05T12:00:00Z",
   "extent": {"spatial": {"bbox": [[-180, -90, 180, 90]]}, "temporal": {"interval": [["2015-06-27T10:25:31Z", null]]}},
   "providers": [{"name": "ESA", "roles": ["producer", "licensor"], "url": "https://sentinel.esa.int"}],
   "links": [{"rel": "items", "href": "https://stac.example.org/api/v1/collections/sentinel-2-l2a/items"}],
   "assets": {"thumbnail": {"href": "https://example.org/s2.png", "type": "image/png"}}},
  {"id": "landsat-c2-l2"}, {"title": "no id"}, 42, {"id": "cop dem/30"},
  {"id": 7, "title": "Seven", "license": "other", "description": "\u00e9t\u00e9 \"quoted\""},
  {"id": "naip", "title": " \u200b "}], "context": {"returned": 7}})json";

// The source's own reading of a recorded answer, as its download reads it.
using Reader = std::function<SourceAnswer(const SourceKind&)>;

// One catalogue source under test: its registry id and how its records are produced.
struct Row {
  // Must equal a registry id: the test looks each row up with find_source, and also fails when a
  // catalogue source in the registry has no row.
  const char* id;
  // Given the registry spec's kind, which only the STAC and SDMX readers use; the others ignore
  // it.
  Reader read;
};

// Reads the one STAC listing for any STAC source, each with its own config: the stream fills
// catalog as read_json walks the text, then drop_shared_dois runs over catalog before it is
// returned.
SourceAnswer read_stac_page(const SourceKind& kind) {
  // std::get throws bad_variant_access if the kind is not Stac, so only rows of STAC sources may
  // name this reader.
  const sources::StacConfig& config = std::get<sources::kind::Stac>(kind).config;
  std::vector<Dataset> catalog;
  const core::ItemsStream stream = sources::stac_collections_stream(config, catalog);
  // A bound of 1 << 30 bytes, 1 GiB, far above this small listing, so over_bound should not trip
  // here.
  core::MemoryPool pool(std::size_t{1} << 30);
  core::AnswerCharge charge(pool);
  const core::JsonRead read = core::read_json(stac_page, charge, stream);
  // A failed read becomes a failed answer, which the test's ASSERT on answer.ok() reports with its
  // error text.
  if (read.problem || read.over_bound) return core::fail(core::FailureKind::shape("unreadable listing"));
  sources::drop_shared_dois(catalog);
  // The vector converts into a successful SourceAnswer.
  return catalog;
}

// Every SDMX row reads the same recorded dataflow file, each with its own config, so the rows
// differ only in what their config does; std::get throws if the kind is not Sdmx.
SourceAnswer read_sdmx_fixture(const SourceKind& kind) {
  return sources::read_sdmx_dataflows(testing::read_test_file(std::filesystem::path(QUORVANE_TEST_DATA_DIR) / "sdmx" /
                                                              "statistics_office_dataflows.xml"),
                                      std::get<sources::kind::Sdmx>(kind).config);
}

// A paged source given one page of answer through its own paging loop.
template <class List>
SourceAnswer one_page(List list, json page) {
  // Only one answer is scripted, so the source's loop must stop after it: the openneuro page says
  // hasNextPage false and the nomad one has total 2 within a page_size of 1000.
  testing::ScriptedExchange net;
  net.then(std::move(page));
  return list(net.exchange(), nullptr);
}

// Built anew on each call; some readers take recorded files, the rest the constants above, varied
// in place.
std::vector<Row> rows() {
  using namespace sources;
  const auto file = [](const char* name) { return testing::source_text_fixture(name); };
  // Readers that take no config are generic lambdas that ignore the kind.
  return {
      {"openml", [](auto&) { return read_openml_catalog(testing::source_fixture("openml_list.json")); }},
      {"uci", [](auto&) { return read_uci_catalog(testing::source_fixture("uci_list.json")); }},
      {"aws", [file](auto&) { return read_aws_catalog(file("aws_registry_page.html")); }},
      {"tfds", [file](auto&) { return read_tfds_catalog(file("tfds_overview_page.html")); }},
      {"earth-engine", [file](auto&) { return read_earth_engine_catalog(file("earth_engine_catalog.html")); }},
      {"worldbank",
       [](auto&) {
         // The World Bank answer is a pair, page metadata then the indicators, with total 3
         // matching the three records; the second loses source and has an empty sourceNote, the
         // third keeps a source holding only an id.
         return read_worldbank_catalog(json::array(
             {{{"page", 1}, {"pages", 1}, {"per_page", "40000"}, {"total", 3}},
              {json::parse(worldbank_indicator),
               varied(worldbank_indicator, {{"id", "SP.POP.TOTL"}, {"sourceNote", ""}, {"source", nullptr}}),
               varied(worldbank_indicator, {{"id", "IND.57"}, {"source", {{"id", "57"}}}})}}));
       }},
      {"eurostat", [](auto&) { return read_eurostat_catalog(eurostat_toc); }},
      {"fiscal-data",
       [](auto&) {
         // An array of the rich record followed by its sparse variant.
         return read_fiscal_data_catalog(
             json::array({json::parse(fiscal_dataset), varied(fiscal_dataset, {{"dataset_path", "mts"},
                                                                               {"short_description", nullptr},
                                                                               {"long_description", nullptr},
                                                                               {"publisher", nullptr},
                                                                               {"apis", nullptr}})}));
       }},
      {"census",
       [](auto&) {
         // The census listing is an object with the records under dataset.
         return read_census_catalog({{"dataset",
                                      {json::parse(census_dataset),
                                       varied(census_dataset, {{"identifier", "https://api.census.gov/data/id/PEP2019"},
                                                               {"description", nullptr},
                                                               {"license", nullptr},
                                                               {"modified", nullptr},
                                                               {"publisher", nullptr}})}}});
       }},
      {"who", [](auto&) { return read_who_catalog(json::parse(who_indicators)); }},
      {"cellxgene",
       [](auto&) {
         return read_cellxgene_catalog(json::array(
             {json::parse(cellxgene_collection),
              varied(cellxgene_collection, {{"collection_url", "https://cellxgene.cziscience.com/collections/d4"},
                                            {"description", nullptr},
                                            {"doi", nullptr},
                                            {"revised_at", nullptr},
                                            {"published_at", nullptr}})}));
       }},
      {"openneuro",
       [](auto&) {
         // Only id is left, ds000002; the whole snapshot is gone.
         json sparse =
             varied(openneuro_node, {{"id", "ds000002"}, {"analytics", nullptr}, {"latestSnapshot", nullptr}});
         // Goes through list_openneuro_with, so the source's own page reading and paging loop are
         // used rather than a page reader alone.
         return one_page(list_openneuro_with,
                         {{"data",
                           {{"datasets",
                             {{"pageInfo", {{"hasNextPage", false}}},
                              {"edges", {{{"node", json::parse(openneuro_node)}}, {{"node", sparse}}}}}}}}});
       }},
      {"physionet",
       [](auto&) {
         return read_physionet_catalog(json::array(
             {json::parse(physionet_project), varied(physionet_project, {{"slug", "ptb-xl"},
                                                                         {"abstract", nullptr},
                                                                         {"core_doi", nullptr},
                                                                         {"version_doi", nullptr},
                                                                         {"license", nullptr},
                                                                         {"publish_date", nullptr},
                                                                         {"main_storage_size", nullptr}})}));
       }},
      {"materials-project",
       [](auto&) {
         // The records sit under data in an object.
         return read_materials_project_catalog(
             {{"data",
               {json::parse(mp_project),
                varied(mp_project, {{"name", "dielectric"}, {"description", nullptr}, {"license", nullptr}})}}});
       }},
      {"nomad",
       [](auto&) {
         // Like openneuro, through the source's own listing loop.
         return one_page(
             list_nomad_with,
             {{"pagination", {{"page_size", 1000}, {"total", 2}}},
              {"data",
               {json::parse(nomad_dataset),
                varied(nomad_dataset, {{"dataset_id", "ds2"}, {"doi", nullptr}, {"dataset_create_time", nullptr}})}}});
       }},
      {"planetary-computer", read_stac_page},
      {"earth-search", read_stac_page},
      {"copernicus-dataspace", read_stac_page},
      {"copernicus-cds", read_stac_page},
      {"imf", read_sdmx_fixture},
      {"oecd", read_sdmx_fixture},
      {"ecb", read_sdmx_fixture},
      {"bis", read_sdmx_fixture},
      {"ilo", read_sdmx_fixture},
      {"undata", read_sdmx_fixture},
      {"bundesbank", read_sdmx_fixture},
  };
}

// The reference: the entry file parsed whole by a general JSON parser and each record mapped by
// member name, an absent member an absent field.
std::optional<core::Entry> read_as_tree(const std::filesystem::path& file) {
  // Parsed with exceptions off: malformed text gives a discarded value and so nullopt, which the
  // test's ASSERT_TRUE(tree) reports.
  const json tree = json::parse(testing::read_test_file(file), nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  // at() throws if stored or version is missing; the entry starts with an empty record list,
  // filled below.
  core::Entry entry{tree.at("stored").get<std::uint64_t>(), tree.at("version").get<std::string>(),
                    std::vector<Dataset>{}};
  // An absent member gives nullopt; a present one must be a string, and a null or any other type
  // makes get throw, so a writer that stored null for an absent field fails here.
  const auto text = [](const json& record, const char* name) {
    return record.contains(name) ? std::optional(record[name].get<std::string>()) : std::nullopt;
  };
  // The same for counts, read as an unsigned 64-bit integer.
  const auto number = [](const json& record, const char* name) {
    return record.contains(name) ? std::optional(record[name].get<std::uint64_t>()) : std::nullopt;
  };
  // Records keep the order of the stored array, which expect_same_records compares index by index.
  for (const json& record : tree.at("value")) {
    // title and url are required through at(); aliases defaults to an empty list, matching held's
    // reading of an empty list as absent.
    entry.value->push_back(Dataset{record.at("title").get<std::string>(), record.at("url").get<std::string>(),
                                   text(record, "description"), text(record, "publisher"), text(record, "doi"),
                                   text(record, "license"), text(record, "updated"), number(record, "size_bytes"),
                                   number(record, "popularity"), record.value("aliases", std::vector<std::string>{})});
  }
  return entry;
}

// Field by field rather than one ==, so a failure names the field and the record index.
void expect_same_records(const std::vector<Dataset>& want, const std::vector<Dataset>& got, const char* how) {
  SCOPED_TRACE(how);
  // A size mismatch returns from this helper only; the caller goes on with its later comparisons.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Each failure inside carries the expected record printed whole.
    SCOPED_TRACE(::testing::PrintToString(want[i]));
    EXPECT_EQ(got[i].title, want[i].title) << "record " << i;
    EXPECT_EQ(got[i].url, want[i].url) << "record " << i;
    EXPECT_EQ(got[i].description, want[i].description) << "record " << i;
    EXPECT_EQ(got[i].publisher, want[i].publisher) << "record " << i;
    EXPECT_EQ(got[i].doi, want[i].doi) << "record " << i;
    EXPECT_EQ(got[i].license, want[i].license) << "record " << i;
    EXPECT_EQ(got[i].updated, want[i].updated) << "record " << i;
    EXPECT_EQ(got[i].size_bytes, want[i].size_bytes) << "record " << i;
    EXPECT_EQ(got[i].popularity, want[i].popularity) << "record " << i;
    EXPECT_EQ(got[i].aliases, want[i].aliases) << "record " << i;
  }
}

// Which optional fields a record holds, in field order.
std::array<bool, 8> held(const Dataset& d) {
  // Eight flags in the order of the names array at the end of the test, so index f means the same
  // field in both.
  return {d.description.has_value(), d.publisher.has_value(),  d.doi.has_value(),        d.license.has_value(),
          d.updated.has_value(),     d.size_bytes.has_value(), d.popularity.has_value(), !d.aliases.empty()};
}

// First the registry and the row table are checked to match; then each row's records are written
// as a cache entry, read back three ways and compared, and at the end the rows together must drop
// every optional field after a record holding it.
TEST(StoredCatalogue, EverySourceReadsBackAlikeStreamedListedAndAsATree) {
  const std::vector<Row> table = rows();
  // Each registry source of a catalogue kind needs a row; a new catalogue source without one fails
  // here.
  for (const sources::SourceSpec& spec : sources::source_registry()) {
    if (!sources::is_catalog_kind(sources::kind_tag(spec.kind))) continue;
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Row& row) { return spec.id == row.id; }))
        << spec.id << " is a catalogue source without a recorded answer here";
  }

  // For each optional field, whether some catalogue holds it in one record and not in the next.
  std::array<bool, 8> dropped_after_held{};
  // One scratch folder for all rows; each row writes and reads under its own id in it.
  const testing::ScratchFolder cache;
  // A fixed store time, checked back from all three readings.
  constexpr std::uint64_t stored = 1'765'000'000;
  for (const Row& row : table) {
    SCOPED_TRACE(row.id);
    // nullptr when the row's id is not in the registry.
    const sources::SourceSpec* spec = sources::find_source(row.id);
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(sources::is_catalog_kind(sources::kind_tag(spec->kind)));
    // Reads the recorded answer with the source's own kind, as its download would.
    const SourceAnswer answer = row.read(spec->kind);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::vector<Dataset>& written = *answer;
    ASSERT_GE(written.size(), 2u) << "a single record cannot show a field carried over";
    // For each neighbouring pair a flag is set when a field is held in the first and not the
    // second: if written[0] has a doi and written[1] none, dropped_after_held[2] turns true. Flags
    // only ever turn on, across all rows.
    for (std::size_t i = 0; i + 1 < written.size(); ++i) {
      const auto now = held(written[i]);
      const auto next = held(written[i + 1]);
      for (std::size_t f = 0; f < now.size(); ++f) dropped_after_held[f] |= now[f] && !next[f];
    }

    // A download's records already pass the checks a stored record is put to: reading one back
    // changes nothing.
    for (const Dataset& record : written) EXPECT_EQ(core::recheck_stored_dataset(record), record);

    // The entry holds the store time and the records; its version is read back below and must be
    // the current one.
    core::write_cache_entry(cache.path(), core::CacheKind::Catalogs, row.id, stored, written);

    // The taker copies each record into streamed as it is read.
    std::vector<Dataset> streamed;
    const auto taken = core::read_cache_file(cache.path(), core::CacheKind::Catalogs, row.id,
                                             [&streamed](const Dataset& record) { streamed.push_back(record); });
    // Both the entry and its value must be present even though the records went to the taker.
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->value);
    EXPECT_TRUE(taken->value->empty()) << "the taker's entry keeps no records";

    // The same file read again, now keeping the records as a list.
    const auto listed = core::read_cache_file(cache.path(), core::CacheKind::Catalogs, row.id, core::EntryValue::List);
    ASSERT_TRUE(listed && listed->value);

    // cache_path is given the same folder, kind and id as the write, and the file is parsed here
    // without the cache readers.
    const auto tree = read_as_tree(core::cache_path(cache.path(), core::CacheKind::Catalogs, row.id));
    ASSERT_TRUE(tree);

    EXPECT_EQ(tree->stored, stored);
    EXPECT_EQ(taken->stored, stored);
    EXPECT_EQ(listed->stored, stored);
    // Only the tree's version is held to the current one; the two readers' versions must equal it.
    EXPECT_TRUE(core::is_current_version(*tree));
    EXPECT_EQ(taken->version, tree->version);
    EXPECT_EQ(listed->version, tree->version);

    // The tree is first held to the written records, which makes it the reference the two readers
    // are compared with.
    expect_same_records(written, *tree->value, "the tree against the records written");
    expect_same_records(*tree->value, *listed->value, "the list reader against the tree");
    expect_same_records(*tree->value, streamed, "the taker against the tree");
  }

  // Without a record that holds a field followed by one that lacks it, a field carried from record
  // to record by the taker would go unseen.
  const char* const names[] = {"description", "publisher",  "doi",        "license",
                               "updated",     "size_bytes", "popularity", "aliases"};
  // Checked after all rows, since one catalogue may cover some fields and another the rest.
  for (std::size_t f = 0; f < dropped_after_held.size(); ++f) {
    EXPECT_TRUE(dropped_after_held[f]) << "no catalogue drops " << names[f] << " after a record holding it";
  }
}

}  // namespace
}  // namespace quorvane::engine
