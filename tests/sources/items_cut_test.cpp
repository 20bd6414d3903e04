/*
 * Checks items_cut, the filter given to core::read_json that trims a source's item list while the
 * text is read, against the readers of four sources. For each source, the list at the case's JSON
 * pointer gets four copies of an entry that makes no record put at its front. For limits 0, 1, 2
 * and 100 the reader must then give the same records from the trimmed value as from the fully
 * parsed text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/answer_memory.h"
#include "core/json_read.h"
#include "sources/datacite.h"
#include "sources/datacommons.h"
#include "sources/figshare.h"
#include "sources/toolkit.h"
#include "sources/zenodo.h"
#include "support/dataset_print.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// An answer read with its list cut gives the records of the whole answer, for every limit, also
// when the list opens with items that make no record and when there are too few usable ones.
TEST(ItemsCut, RecordsAreThoseOfTheWholeAnswer) {
  json zenodo = json::parse(R"({"hits": {"hits": [], "total": 0}, "links": {}})");
  for (int i = 0; i < 30; ++i) {
    zenodo["hits"]["hits"].push_back({{"id", i},
                                      {"doi", "10.5281/zenodo." + std::to_string(i)},
                                      {"metadata", {{"title", "Buoys " + std::to_string(i)}}}});
  }
  json datacommons = json::parse(R"({"entities": [{"node": "unemployment", "candidates": []}]})");
  for (int i = 0; i < 30; ++i) {
    // Every third candidate is typed StatisticalVariable; the rest are typed Place.
    datacommons["entities"][0]["candidates"].push_back(
        {{"dcid", "Var_" + std::to_string(i)}, {"typeOf", {i % 3 == 0 ? "StatisticalVariable" : "Place"}}});
  }
  const struct {
    const char* name;
    json answer;
    std::string_view pointer;
    json unusable;  // put at the front of the list, several times
    std::function<SourceAnswer(const json&, std::uint64_t)> read;
    std::function<std::optional<core::Dataset>(const json&)> map;
  } cases[] = {
      {"datacite",
       testing::source_fixture("datacite_page.json"),
       "/data",
       {{"attributes", {{"doi", "10.15468/DL.abc"}, {"titles", {{{"title", "Download"}}}}}}},
       read_datacite_page,
       datacite_item_to_dataset},
      {"figshare",
       testing::source_fixture("figshare_articles.json"),
       "",
       {{"title", "No link"}},
       read_figshare_answer,
       figshare_item_to_dataset},
      {"zenodo", zenodo, "/hits/hits", {{"id", 1}}, read_zenodo_page, zenodo_hit_to_dataset},
      {"datacommons",
       datacommons,
       "/entities/0/candidates",
       {{"dcid", "Place_1"}, {"typeOf", {"Place"}}},
       read_datacommons_answer,
       datacommons_item_to_dataset},
  };
  for (const auto& c : cases) {
    json answer = c.answer;
    // An empty pointer means the answer itself is the list, as with figshare.
    json& list = c.pointer.empty() ? answer : answer[json::json_pointer(std::string(c.pointer))];
    ASSERT_TRUE(list.is_array()) << c.name;
    const auto usable = static_cast<std::uint64_t>(
        std::count_if(list.begin(), list.end(), [&](const json& item) { return c.map(item).has_value(); }));
    ASSERT_GE(usable, 2u) << c.name;
    // The unusable copies go at the front, so the cut must count records made, not raw entries, to
    // keep the same results.
    for (int i = 0; i < 4; ++i) list.insert(list.begin(), c.unusable);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{100}}) {
      SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
      const std::string text = answer.dump(2);
      core::MemoryPool pool(std::size_t{1} << 30);
      core::AnswerCharge charge(pool);
      const core::JsonRead read = core::read_json(text, charge, items_cut(c.pointer, limit, c.map));
      ASSERT_FALSE(read.problem);
      const SourceAnswer whole = c.read(json::parse(text), limit);
      const SourceAnswer cut = c.read(read.value, limit);
      ASSERT_TRUE(whole.ok()) << whole.error();
      ASSERT_TRUE(cut.ok()) << cut.error();
      EXPECT_EQ(cut.value(), whole.value());
      // The whole answer yields min(limit, usable) records, so limit 100 covers the case of too
      // few usable entries.
      EXPECT_EQ(whole->size(), std::min<std::uint64_t>(limit, usable));
      const json& kept = c.pointer.empty() ? read.value : read.value[json::json_pointer(std::string(c.pointer))];
      // The cut must drop entries only when the limit is below the usable count; with limit 100
      // every entry may stay.
      if (limit < usable) {
        EXPECT_LT(kept.size(), list.size());
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::sources
