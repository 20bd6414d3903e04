/*
 * Tests the bench command's statistics and output. Outcomes are built against real registry rows
 * and fed through add_bench_outcomes into a map of BenchStats keyed by source id. The tests then
 * check timing summaries, the choice of top overlap, row order, and both the aligned table and the
 * tab-separated text.
 */
#include "commands/bench.h"

#include <gtest/gtest.h>

#include "core/term.h"
#include "sources/registry.h"

namespace quorvane::commands {
namespace {

using namespace std::chrono_literals;
using engine::SourceOutcome;
using engine::SourceStatus;
namespace status = engine::status;

// Returns the registry row for an id, so each outcome's spec points into the registry.
const sources::SourceSpec& row(std::string_view id) {
  const sources::SourceSpec* spec = sources::find_source(id);
  EXPECT_NE(spec, nullptr) << id;
  return *spec;
}

// Each URL becomes one dataset titled from that URL. elapsed defaults to 100 ms when not given.
SourceOutcome outcome(std::string_view id, SourceStatus state, std::vector<std::string> urls = {},
                      std::chrono::nanoseconds elapsed = 100ms) {
  SourceOutcome out;
  out.spec = &row(id);
  out.status = std::move(state);
  out.elapsed = elapsed;
  for (const auto& url : urls) out.datasets.push_back(core::new_dataset("Dataset at " + url, url));
  return out;
}

// Only the durations vary; the id is fixed.
BenchStats with_durations(std::initializer_list<std::chrono::nanoseconds> durations) {
  BenchStats stats;
  stats.id = "zenodo";
  stats.durations = durations;
  return stats;
}

// The median is the upper middle of the sorted durations. {480, 120} sorts to 120, 480, so the
// median is 480. No durations give 0. Durations are truncated to whole milliseconds: 1,999,999 ns
// is 1 ms and 1 s + 250 ms + 999,999 ns is 1250 ms.
TEST(BenchTiming, MedianIsTheUpperMiddleAndWorstTheLargest) {
  const struct {
    const char* name;
    BenchStats stats;
    std::uint64_t median;
    std::uint64_t worst;
  } cases[] = {
      {"two durations", with_durations({480ms, 120ms}), 480, 480},
      {"three durations", with_durations({100ms, 300ms, 200ms}), 200, 300},
      {"none", with_durations({}), 0, 0},
      {"whole milliseconds only", with_durations({1'999'999ns, 2'000'000ns}), 2, 2},
      {"past a second", with_durations({1s + 250ms + 999'999ns}), 1250, 1250},
  };
  for (const auto& c : cases) {
    const BenchStats made = bench_timing_stats(c.stats);
    EXPECT_EQ(made.median_ms, c.median) << c.name;
    EXPECT_EQ(made.worst_ms, c.worst) << c.name;
  }
}

// An empty shared_with gives no value. When counts tie at 12, the key that sorts last in the map
// wins.
TEST(BenchOverlap, LargestCountWithTiesGoingToTheLastId) {
  BenchStats stats;
  EXPECT_FALSE(top_overlap(stats).has_value());
  stats.shared_with = {{"datacite", 3}, {"gbif", 12}, {"zenodo", 12}, {"openaire", 1}};
  const auto top = top_overlap(stats);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->first, "zenodo");
  EXPECT_EQ(top->second, 12u);
}

// Two rounds go into the same map. A NeedsKey outcome adds neither an attempt nor a duration. An
// Errored outcome adds both but no answer. A Cached outcome counts as answered. The same error
// text from two rounds is stored once.
TEST(BenchOutcomes, EachStatusCountsWhereItShould) {
  std::map<std::string_view, BenchStats> stats;
  add_bench_outcomes(stats, {outcome("zenodo", status::Answered{}, {"https://a.org/1", "https://a.org/2"}),
                             outcome("fred", status::NeedsKey{core::CredentialKey::FredApiKey}),
                             outcome("datacite", status::Errored{core::FailureKind::timeout()}),
                             outcome("github", status::Cached{}, {"https://a.org/3"})});
  add_bench_outcomes(stats, {outcome("zenodo", status::Answered{}, {}),
                             outcome("fred", status::NeedsKey{core::CredentialKey::FredApiKey}),
                             outcome("datacite", status::Errored{core::FailureKind::timeout()}),
                             outcome("github", status::Errored{core::FailureKind::status(503)})});

  EXPECT_EQ(stats["zenodo"].attempts, 2u);
  EXPECT_EQ(stats["zenodo"].answered, 2u);
  // results sums datasets over rounds: 2 in the first round plus 0 in the second.
  EXPECT_EQ(stats["zenodo"].results, 2u);
  EXPECT_TRUE(stats["zenodo"].errors.empty());

  EXPECT_EQ(stats["fred"].attempts, 0u) << "a source without its key is never asked";
  EXPECT_TRUE(stats["fred"].durations.empty());
  ASSERT_EQ(stats["fred"].errors.size(), 1u) << "the same text is kept once";
  EXPECT_EQ(stats["fred"].errors[0], "needs $FRED_API_KEY");

  EXPECT_EQ(stats["datacite"].attempts, 2u);
  EXPECT_EQ(stats["datacite"].answered, 0u);
  EXPECT_EQ(stats["datacite"].errors.size(), 1u);
  EXPECT_EQ(stats["datacite"].durations.size(), 2u);

  EXPECT_EQ(stats["github"].answered, 1u) << "a cached answer counts as answered";
  EXPECT_EQ(stats["github"].errors.size(), 1u);
}

// A URL found by two sources counts toward contributed for both, is unique to neither, and adds 1
// to each one's shared_with entry for the other.
TEST(BenchOutcomes, SharedHitsCountOnceInEachSourceAndInNeitherUnique) {
  std::map<std::string_view, BenchStats> stats;
  add_bench_outcomes(stats, {outcome("zenodo", status::Answered{}, {"https://a.org/shared", "https://a.org/z"}),
                             outcome("datacite", status::Answered{}, {"https://a.org/shared"}),
                             outcome("github", status::Answered{}, {"https://a.org/g"})});
  EXPECT_EQ(stats["zenodo"].contributed, 2u);
  EXPECT_EQ(stats["zenodo"].unique, 1u);
  EXPECT_EQ(stats["datacite"].contributed, 1u);
  EXPECT_EQ(stats["datacite"].unique, 0u);
  EXPECT_EQ(stats["zenodo"].shared_with, (std::map<std::string, std::uint64_t>{{"datacite", 1}}));
  EXPECT_EQ(stats["datacite"].shared_with, (std::map<std::string, std::uint64_t>{{"zenodo", 1}}));
  EXPECT_TRUE(stats["github"].shared_with.empty());
  EXPECT_EQ(stats["github"].unique, 1u);
}

// worst_ms is set equal to the median, so the rows differ only in answers and median.
BenchStats made_row(std::string_view id, std::uint64_t answered, std::uint64_t attempts, std::uint64_t median) {
  BenchStats stats;
  stats.id = id;
  stats.answered = answered;
  stats.attempts = attempts;
  stats.median_ms = median;
  stats.worst_ms = median;
  return stats;
}

// Rows are ordered by answers descending, then median ascending. So fast (2, 100 ms) comes before
// slow (2, 900 ms), and keyless (0, 0 ms) comes before failing (0, 300 ms).
TEST(BenchRows, SortedByAnswersThenSpeed) {
  std::vector<BenchStats> rows{made_row("slow", 2, 2, 900), made_row("fast", 2, 2, 100), made_row("keyless", 0, 0, 0),
                               made_row("failing", 0, 2, 300), made_row("half", 1, 2, 50)};
  sort_bench_rows(rows);
  std::vector<std::string_view> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"fast", "slow", "half", "keyless", "failing"}));
}

TEST(BenchText, TableRowsErrorsAndFooter) {
  BenchStats zenodo = made_row("zenodo", 2, 2, 480);
  zenodo.results = 20;
  zenodo.unique = 7;
  zenodo.contributed = 40;
  zenodo.shared_with = {{"gbif", 12}};
  BenchStats fred = made_row("fred", 0, 0, 0);
  fred.errors = {"needs $FRED_API_KEY", "answered HTTP 503"};
  // Escapes are stripped so the layout can be compared directly. The overlap column reads as "id
  // (shared of contributed)", here 12 of 40. A row's errors are joined with "; " on an indented
  // line below it. The footer joins the queries with " | ".
  const std::string text = core::strip_escapes(bench_table_text({zenodo, fred}, {"air quality", "population census"}));
  EXPECT_EQ(text,
            "source                  answer   median    worst  results  unique  overlaps most with\n"
            "zenodo                   2/2     480 ms   480 ms       20       7  gbif (12 of 40)\n"
            "fred                     0/0       0 ms     0 ms        0       0  \n"
            "                       needs $FRED_API_KEY; answered HTTP 503\n"
            "\n"
            "queries: air quality | population census. unique = merged hits no other source found.\n");
  // With no rows, only the header, a blank line and the footer remain.
  const std::string empty = core::strip_escapes(bench_table_text({}, {"mnist"}));
  EXPECT_EQ(empty,
            "source                  answer   median    worst  results  unique  overlaps most with\n"
            "\n"
            "queries: mnist. unique = merged hits no other source found.\n");
}

// Fields are id, answered/attempts, median, worst, results, unique and the top overlap id without
// its count. An empty overlap leaves a trailing tab. No rows give an empty string with no header.
TEST(BenchText, PlainRowsAreTabSeparated) {
  BenchStats zenodo = made_row("zenodo", 2, 3, 480);
  zenodo.worst_ms = 900;
  zenodo.results = 20;
  zenodo.unique = 7;
  zenodo.shared_with = {{"gbif", 12}};
  EXPECT_EQ(bench_plain_text({zenodo, made_row("fred", 0, 0, 0)}),
            "zenodo\t2/3\t480\t900\t20\t7\tgbif\n"
            "fred\t0/0\t0\t0\t0\t0\t\n");
  EXPECT_EQ(bench_plain_text({}), "");
}

}  // namespace
}  // namespace quorvane::commands
