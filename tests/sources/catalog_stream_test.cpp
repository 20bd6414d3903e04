// Every catalogue whose download reads its list as a stream, against the same answer read as a
// whole tree: the same records in the same order, or the same failure.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/answer_memory.h"
#include "core/failure.h"
#include "sources/cellxgene.h"
#include "sources/census.h"
#include "sources/fiscal_data.h"
#include "sources/materials_project.h"
#include "sources/openml.h"
#include "sources/physionet.h"
#include "sources/toolkit.h"
#include "sources/uci.h"
#include "sources/who.h"
#include "sources/worldbank.h"
#include "support/dataset_print.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Holds one catalogue's two readers together with the texts used to build its test answers: tree
// reads a parsed answer, and stream reads one that is handed on element by element. Every test
// requires the two readers to agree.
struct Reader {
  const char* id;
  SourceAnswer (*tree)(const json&);
  SourceAnswer (*stream)(const StreamedAnswer&);
  // The answer around its list: LIST stands for the list.
  const char* around;
  // An answer as the service sends it.
  std::string recorded;
  // An answer of the service without the list.
  const char* without_list;
  // One element that makes a record, and one that makes another.
  const char* element;
  const char* other;
};

// The list is built again on each call. For fiscal-data, cellxgene and physionet the template is
// just LIST, so the list is the whole answer. For worldbank the list is the second element of a
// top-level array.
std::vector<Reader> readers() {
  return {
      {"openml", read_openml_catalog, stream_openml_catalog, R"({"data": {"dataset": LIST}})",
       testing::source_text_fixture("openml_list.json"), R"({"error": {"code": "372", "message": "No results"}})",
       R"({"did": 61, "name": "iris", "version": 1, "quality": [{"name": "NumberOfFeatures", "value": "5.0"},
           {"name": "NumberOfInstances", "value": "150.0"}]})",
       R"({"did": 969, "name": "iris", "version": 3, "quality": {"name": "NumberOfFeatures"}})"},
      {"census", read_census_catalog, stream_census_catalog, R"({"@type": "dcat:Catalog", "dataset": LIST})",
       R"({"@context": "https://project-open-data.cio.gov/v1.1/schema/catalog.jsonld", "@type": "dcat:Catalog",
           "dataset": [{"c_vintage": 2019, "@type": "dcat:Dataset", "title": "American Community Survey",
             "description": "The American Community Survey (ACS) is an ongoing survey.",
             "distribution": [{"@type": "dcat:Distribution", "accessURL": "http://api.census.gov/data/2019/acs/acs1"}],
             "license": "https://creativecommons.org/publicdomain/zero/1.0/", "modified": "2020-04-13 00:00:00.0"},
            {"title": "Economic Indicators", "distribution": [{"accessURL": "http://api.census.gov/data/timeseries/eits"}]},
            {"title": "No endpoint", "distribution": []}]})",
       R"({"@type": "dcat:Catalog", "describedBy": "https://project-open-data.cio.gov/v1.1/schema/catalog.json"})",
       R"({"c_vintage": 2020, "title": "Population Estimates", "modified": "2021-01-01",
           "distribution": [{"accessURL": "http://api.census.gov/data/2020/pep"}]})",
       R"({"title": "County Business Patterns", "distribution": [{"accessURL": "http://api.census.gov/data/cbp"}]})"},
      {"worldbank", read_worldbank_catalog, stream_worldbank_catalog,
       R"([{"page": 1, "pages": 1, "per_page": "40000", "total": 2}, LIST])",
       R"([{"page": 1, "pages": 1, "per_page": "40000", "total": 2},
           [{"id": "NY.GDP.MKTP.CD", "name": "GDP in current US$", "sourceNote": "GDP at purchaser's prices.",
             "source": {"id": "2", "value": "World Development Indicators"}},
            {"id": "SP.POP.TOTL", "name": "Population, total", "sourceNote": ""}]])",
       R"([{"message": [{"id": "120", "key": "Invalid value", "value": "The provided parameter value is not valid"}]}])",
       R"({"id": "IND.57", "name": "Access to electricity", "source": {"id": "57"}})",
       R"({"id": "EG.ELC", "name": "Electric power consumption"})"},
      {"who", read_who_catalog, stream_who_catalog, R"({"@odata.context": "x", "value": LIST})",
       R"({"@odata.context": "https://ghoapi.azureedge.net/api/$metadata#Indicator",
           "value": [{"IndicatorCode": "WHOSIS_000001", "IndicatorName": "Life expectancy at birth in years"},
                     {"IndicatorCode": "B", "IndicatorName": "See WHOSIS_000001"},
                     {"IndicatorCode": "C", "IndicatorName": "Healthy life expectancy, HALE"}]})",
       R"({"@odata.context": "https://ghoapi.azureedge.net/api/$metadata#Indicator"})",
       R"({"IndicatorCode": "MDG_0000000001", "IndicatorName": "Infant mortality rate"})",
       R"({"IndicatorCode": "WSH_1", "IndicatorName": "Population using safely managed water"})"},
      {"uci", read_uci_catalog, stream_uci_catalog, R"({"status": 200, "message": "OK", "data": LIST})",
       testing::source_text_fixture("uci_list.json"), R"({"status": 500, "message": "Internal error"})",
       R"({"id": 53, "name": "Iris"})", R"({"id": "186", "name": "Wine Quality"})"},
      {"materials-project", read_materials_project_catalog, stream_materials_project_catalog,
       R"({"data": LIST, "meta": {"total_doc": 2}})",
       R"({"data": [{"name": "carrier_transport", "title": "Carrier Transport",
                     "long_title": "Electronic transport properties of 48000 compounds",
                     "description": "Effective masses and conductivities.", "license": "CCA4"},
                    {"name": "dielectric", "title": "Dielectric"}], "meta": {"total_doc": 2}})",
       R"({"meta": {"total_doc": 0}})", R"({"name": "elastic", "title": "Elastic tensors", "license": "CCA4"})",
       R"({"name": "phonons", "long_title": "Phonon band structures"})"},
      {"fiscal-data", read_fiscal_data_catalog, stream_fiscal_data_catalog, "LIST",
       R"([{"dataset_id": "015-BFS-2014Q3-xx", "title": "Debt to the Penny", "dataset_path": "debt-to-the-penny",
            "publisher": "Bureau of the Fiscal Service", "short_description": "Total public debt outstanding.",
            "apis": [{"endpoint_txt": "v2/accounting/od/debt_to_penny", "last_updated": "2024-01-31"}]},
           {"title": "Monthly Treasury Statement", "dataset_path": "mts"}])",
       R"({"datasets": []})", R"({"title": "Average Interest Rates", "dataset_path": "average-interest-rates"})",
       R"({"title": "Gold Reserve", "dataset_path": "gold-reserve", "apis": []})"},
      {"cellxgene", read_cellxgene_catalog, stream_cellxgene_catalog, "LIST",
       R"([{"collection_id": "c1", "collection_url": "https://cellxgene.cziscience.com/collections/c1",
            "name": "Human lung cell atlas", "doi": "10.1038/s41586-020-2922-4",
            "published_at": "2021-03-01T12:00:00.000000+00:00"},
           {"collection_url": "https://cellxgene.cziscience.com/collections/d4", "name": "Tabula Sapiens"}])",
       R"({"detail": "Not Found"})",
       R"({"collection_url": "https://cellxgene.cziscience.com/collections/e5", "name": "Kidney atlas"})",
       R"({"collection_url": "https://cellxgene.cziscience.com/collections/f6", "name": "Retina"})"},
      {"physionet", read_physionet_catalog, stream_physionet_catalog, "LIST",
       R"([{"slug": "mimic-iv", "version": "2.2", "title": "MIMIC-IV", "abstract": "<p>Medical data.</p>",
            "core_doi": "10.13026/6mm1-ek67", "is_latest_version": true, "publish_date": "2023-01-06"},
           {"slug": "ptb-xl", "version": "1.0.3", "title": "PTB-XL", "is_latest_version": true}])",
       R"({"detail": "Not found."})",
       R"({"slug": "eicu", "version": "2.0", "title": "eICU", "is_latest_version": true})",
       R"({"slug": "old", "version": "1.0", "title": "Old", "is_latest_version": false})"},
  };
}

std::string around(const Reader& reader, std::string_view list) {
  std::string text = reader.around;
  // Only the first LIST is replaced; every template here holds it exactly once.
  text.replace(text.find("LIST"), 4, list);
  return text;
}

// The answer's text read as a download reads it, its list handed on element by element, within a
// pool of `pool_bytes`.
StreamedAnswer streamed(std::string text, std::size_t pool_bytes = std::size_t{1} << 30) {
  // The lambda takes its own copy of the text, so the StreamedAnswer can still be called after the
  // caller's string is gone. Each call makes a fresh pool of pool_bytes, 1 GiB unless another size
  // is given. Going over the bound is checked first, so it wins over a shape problem when both are
  // set.
  return
      [text = std::move(text), pool_bytes](const core::ItemsStream& stream) -> core::Result<json, core::FailureKind> {
        core::MemoryPool pool(pool_bytes);
        core::AnswerCharge charge(pool);
        core::JsonRead read = core::read_json(text, charge, stream);
        if (read.over_bound) return core::fail(core::FailureKind::unreachable(*read.over_bound));
        if (read.problem) return core::fail(core::FailureKind::shape(*read.problem));
        return std::move(read.value);
      };
}

void expect_alike(const SourceAnswer& tree, const SourceAnswer& stream) {
  // A failed ASSERT here returns only from this helper, not from the test. The message shows
  // whichever error is present.
  ASSERT_EQ(stream.ok(), tree.ok()) << (tree.ok() ? stream.error() : tree.error());
  if (tree.ok()) {
    EXPECT_EQ(*stream, *tree);
  } else {
    EXPECT_EQ(stream.error(), tree.error());
  }
}

TEST(CatalogueStream, EveryReaderGivesTheRecordsOfTheWholeTree) {
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.id);
    // Both is the two-element list used by the list-of-lists case.
    const std::string both = fmt::format("[{}, {}]", reader.element, reader.other);
    std::string thousands = "[";
    // A thousand rounds of two elements give a list of 2000 elements.
    for (int i = 0; i < 1000; ++i)
      thousands += fmt::format("{}{}, {}", i == 0 ? "" : ", ", reader.element, reader.other);
    thousands += "]";
    const struct {
      const char* name;
      std::string text;
    } cases[] = {
        {"the recorded answer", reader.recorded},
        {"an answer without the list", reader.without_list},
        {"an empty list", around(reader, "[]")},
        {"an object instead of the list", around(reader, R"({"list": [1]})")},
        {"a text instead of the list", around(reader, R"("[]")")},
        {"elements that make no record among those that do",
         around(reader, fmt::format(R"([42, "text", null, [1, [2]], {{}}, {}, {{"x": {{}}}}, true, {}])",
                                    reader.element, reader.other))},
        {"a list of lists", around(reader, fmt::format("[{}]", both))},
        {"thousands of elements", around(reader, thousands)},
    };
    // Unless some case makes records and some fails or makes none, the comparison shows little.
    std::size_t with_records = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const SourceAnswer tree = reader.tree(json::parse(c.text));
      expect_alike(tree, reader.stream(streamed(c.text)));
      // Only the cases in which the tree gives records are counted. At least three of the eight
      // must do so.
      with_records += tree.ok() && !tree->empty();
    }
    EXPECT_GE(with_records, 3u);
  }
}

// The member names on the way to a reader's list; none when the list is the answer itself or an
// array leads to it.
std::vector<std::string> names_on_the_way(const Reader& reader) {
  // A string marker is put where the list goes, and the answer is flattened into pointer keys. The
  // walk then goes up from the marker's pointer. For openml, /data/dataset gives data then
  // dataset. Worldbank stops at its array parent. A bare LIST gives the empty pointer, so the loop
  // never runs.
  const json answer = json::parse(around(reader, R"("the list")"));
  const json flat = answer.flatten();
  std::vector<std::string> names;
  for (const auto& [pointer, value] : flat.items()) {
    if (value != "the list") continue;
    for (json::json_pointer at(pointer); !at.empty(); at = at.parent_pointer()) {
      if (!answer[at.parent_pointer()].is_object()) return {};
      names.insert(names.begin(), at.back());
    }
  }
  return names;
}

// The list nested along `names`, the member at `level` (0: the outermost) given once around each
// of `lists` in turn.
std::string repeated_on_the_way(const std::vector<std::string>& names, std::size_t level,
                                const std::vector<std::string>& lists) {
  std::string members;
  for (const std::string& list : lists) {
    std::string value = list;
    // This wraps the list in the names below level, innermost first. For names data and dataset at
    // level 0, the list A becomes {"dataset": A}.
    for (std::size_t i = names.size(); i-- > level + 1;) value = fmt::format(R"({{"{}": {}}})", names[i], value);
    // The member at level is written once for each list. At level 0 this gives "data": {"dataset":
    // A}, "data": {"dataset": B}.
    members += fmt::format(R"({}"{}": {})", members.empty() ? "" : ", ", names[level], value);
  }
  std::string text = "{" + members + "}";
  // This wraps the repeated members in the names above level. At level 1 the result is {"data":
  // {"dataset": A, "dataset": B}}.
  for (std::size_t i = level; i-- > 0;) text = fmt::format(R"({{"{}": {}}})", names[i], text);
  return text;
}

// A member on the way to the list that comes more than once: the tree keeps the last, and so does
// the stream, at every level of the way and whatever the last holds.
TEST(CatalogueStream, ARepeatedMemberOnTheWayKeepsTheLastAsTheTreeDoes) {
  std::size_t readers_with_names = 0;
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.id);
    const std::vector<std::string> names = names_on_the_way(reader);
    if (names.empty()) continue;
    ++readers_with_names;
    const std::string one = fmt::format("[{}]", reader.element);
    const std::string other = fmt::format("[{}]", reader.other);
    const std::string both = fmt::format("[{}, {}]", reader.element, reader.other);
    // Some repeats end in 5, an empty object, a text or null, so the last value kept may not be a
    // list at all. Others put an empty or non-list value first.
    const std::vector<std::vector<std::string>> repeats = {
        {one, other},       {both, one}, {one, "[]"},        {one, "5"},          {one, "{}"},
        {one, R"("text")"}, {"5", one},  {both, other, one}, {"[]", one, "null"},
    };
    for (std::size_t level = 0; level < names.size(); ++level) {
      for (const std::vector<std::string>& lists : repeats) {
        const std::string text = repeated_on_the_way(names, level, lists);
        SCOPED_TRACE(text);
        expect_alike(reader.tree(json::parse(text)), reader.stream(streamed(text)));
      }
    }
  }
  // Openml, census, who, uci and materials-project reach their lists through object members only.
  // The bound of five keeps every one of them checked.
  EXPECT_GE(readers_with_names, 5u);
}

// Every element long enough to make a record is given room before the first is read, and nothing
// else is: the records are made in one allocation, and a list of tiny values asks for none.
TEST(CatalogueStream, RoomIsMadeOnceForTheElementsThatCanMakeRecords) {
  // Five hundred pairs give 1000 record-making elements in both lists. Among_tiny adds 3002 small
  // values on top of them.
  constexpr std::size_t pairs = 500;
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.id);
    std::string real = "[";
    std::string among_tiny = "[0, null";
    for (std::size_t i = 0; i < pairs; ++i) {
      real += fmt::format("{}{}, {}", i == 0 ? "" : ", ", reader.element, reader.other);
      among_tiny += fmt::format(R"(, {}, 0, [], {{}}, "x", true, {}, 1.5)", reader.element, reader.other);
    }
    real += "]";
    among_tiny += "]";
    for (const std::string& list : {real, among_tiny}) {
      const std::string text = around(reader, list);
      const SourceAnswer stream = reader.stream(streamed(text));
      expect_alike(reader.tree(json::parse(text)), stream);
      ASSERT_TRUE(stream.ok());
      // Capacity must equal the 1000 record-making elements exactly, whether or not the thousands
      // of small values are present.
      EXPECT_EQ(stream->capacity(), 2 * pairs);
    }
  }
}

// The stream holds one element of the list at a time: a pool far smaller than the answer's whole
// tree is enough, where the tree read of the same text is refused.
TEST(CatalogueStream, TheWholeTreeIsNeverBuilt) {
  // The 256 KiB pool holds 5000 elements that alternate between element and other.
  constexpr std::size_t small_pool = std::size_t{256} << 10;
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.id);
    std::string list = "[";
    for (int i = 0; i < 5000; ++i)
      list += fmt::format("{}{}", i == 0 ? "" : ", ", i % 2 == 0 ? reader.element : reader.other);
    list += "]";
    const std::string text = around(reader, list);
    const SourceAnswer tree = reader.tree(json::parse(text));
    ASSERT_TRUE(tree.ok()) << tree.error();
    const SourceAnswer stream = reader.stream(streamed(text, small_pool));
    ASSERT_TRUE(stream.ok()) << stream.error();
    EXPECT_EQ(*stream, *tree);

    core::MemoryPool pool(small_pool);
    core::AnswerCharge charge(pool);
    // Called without a stream, read_json builds the whole tree. It has to go over the small pool,
    // or the stream's success would show nothing.
    EXPECT_TRUE(core::read_json(text, charge).over_bound)
        << "the whole tree fits the small pool: the case shows nothing";
  }
}

}  // namespace
}  // namespace quorvane::sources
