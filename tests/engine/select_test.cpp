/*
 * Tests source selection against a fixed table of seven rows and against the real registry.
 * select_from keeps rows in table order and combines named ids, excluded ids and categories as the
 * cases spell out; opt-in rows stay out unless named. next_selected_source returns the index of
 * the first selected row at or after a position, or the table size when none is left.
 */
#include "engine/select.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::engine {
namespace {

using core::Category;
using sources::SourceSpec;

// Only id, category and opt-in note are set; an opt_in value marks a row that no-option selection
// leaves out.
SourceSpec row(std::string_view id, Category category, std::optional<std::string_view> opt_in = {}) {
  SourceSpec spec;
  spec.id = id;
  spec.opt_in = opt_in;
  spec.category = category;
  return spec;
}

// A small registry in a fixed order, with two opt-in rows.
const SourceSpec rows[] = {
    row("datacite", Category::Aggregator),
    row("google", Category::Aggregator, "reads a results page"),
    row("kaggle", Category::MachineLearning),
    row("zenodo", Category::Research),
    row("mendeley", Category::Research, "terms bar automated access"),
    row("fred", Category::Economics),
    row("worldbank", Category::Economics),
};

std::vector<std::string> ids_of(const std::vector<const SourceSpec*>& chosen) {
  std::vector<std::string> ids;
  for (const SourceSpec* spec : chosen) ids.emplace_back(spec->id);
  return ids;
}

// The cases fix the rules. Ids match exactly. Unknown ids are ignored, yet naming only unknown ids
// still leaves nothing. A named row must also lie in any given category, and exclusion beats
// naming. An opt-in row joins only when named, even when its category is given.
TEST(SelectSources, NamedCategoriesAndExcludedSources) {
  using Ids = std::vector<std::string>;
  using Cats = std::vector<Category>;
  struct Case {
    const char* what;
    Ids only;
    Ids exclude;
    Cats categories;
    Ids expected;
  };
  const Case cases[] = {
      {"no options: every row but the opt-in ones", {}, {}, {}, {"datacite", "kaggle", "zenodo", "fred", "worldbank"}},
      {"naming an opt-in row is enough", {"google"}, {}, {}, {"google"}},
      {"registry order, not the order named", {"zenodo", "datacite"}, {}, {}, {"datacite", "zenodo"}},
      {"repeated names count once", {"fred", "fred"}, {}, {}, {"fred"}},
      {"named and excluded", {"zenodo"}, {"zenodo"}, {}, {}},
      {"named outside the category", {"zenodo"}, {}, {Category::Economics}, {}},
      {"named inside the category", {"zenodo", "fred"}, {}, {Category::Economics}, {"fred"}},
      {"categories leave opt-in rows out", {}, {}, {Category::Research, Category::Aggregator}, {"datacite", "zenodo"}},
      {"named opt-in row within its category", {"mendeley"}, {}, {Category::Research}, {"mendeley"}},
      {"exclusion", {}, {"kaggle", "fred"}, {}, {"datacite", "zenodo", "worldbank"}},
      {"excluding an unknown id changes nothing",
       {},
       {"nosuch"},
       {},
       {"datacite", "kaggle", "zenodo", "fred", "worldbank"}},
      {"naming only unknown ids leaves nothing", {"nosuch"}, {}, {}, {}},
      {"an unknown id beside a known one is ignored", {"nosuch", "kaggle"}, {}, {}, {"kaggle"}},
      {"ids compare exactly: no case folding", {"Zenodo"}, {}, {}, {}},
      {"ids compare exactly: no trimming", {" zenodo"}, {"fred "}, {}, {}},
      {"excluding everything of a category", {}, {"fred", "worldbank"}, {Category::Economics}, {}},
  };
  for (const auto& c : cases) {
    const SourceFilter filter{c.only, c.exclude, c.categories};
    EXPECT_EQ(ids_of(select_from(rows, filter)), c.expected) << c.what;
  }
}

// With the Economics filter, fred is index 5 and worldbank index 6. From 0 the walk skips to 5,
// from 5 it stays at 5, and from 7, the end, it returns std::size(rows), which is 7.
TEST(SelectSources, NextSelectedSourceWalksFromAPosition) {
  const std::vector<std::string> none;
  const std::vector<Category> economics{Category::Economics};
  const SourceFilter filter{none, none, economics};
  EXPECT_EQ(next_selected_source(rows, 0, filter), 5u);
  EXPECT_EQ(next_selected_source(rows, 5, filter), 5u);
  EXPECT_EQ(next_selected_source(rows, 6, filter), 6u);
  EXPECT_EQ(next_selected_source(rows, 7, filter), std::size(rows));
}

// Runs on whatever rows the real registry lists. With no options, every non-opt-in id comes back
// in registry order; each row, opt-in or not, can also be chosen alone by its id.
TEST(SelectSources, RegistryWithoutOptionsSkipsOnlyOptInRows) {
  const auto registry = sources::source_registry();
  std::vector<std::string> expected;
  for (const SourceSpec& spec : registry) {
    if (!spec.opt_in) expected.emplace_back(spec.id);
  }
  EXPECT_EQ(ids_of(select_sources({}, {}, {})), expected);
  ASSERT_FALSE(registry.empty());
  // Every row, opt-in or not, can be named on its own.
  for (const SourceSpec& spec : registry) {
    EXPECT_EQ(ids_of(select_sources({std::string(spec.id)}, {}, {})), std::vector<std::string>{std::string(spec.id)});
  }
}

}  // namespace
}  // namespace quorvane::engine
