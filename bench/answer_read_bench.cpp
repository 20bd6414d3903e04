// Times the reading of one live answer of many items of which only a few are used: a page of
// Zenodo-shaped hits read whole and then mapped up to the per-source limit (old), against the same
// page read with its list of hits kept up to the hit that makes the last record (new). Prints the
// median of several runs of each and the ratio new / old, and checks that both give the same
// records. Usage: quorvane_answer_read_bench [items] [per_source] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/answer_memory.h"
#include "core/json_read.h"
#include "sources/zenodo.h"

namespace {

using nlohmann::json;

// Builds one page whose hits list sits under /hits/hits, beside a "total" equal to items. Each hit
// repeats a long paragraph twelve times and carries four creators and three files, so each hit
// left unread saves real work. The page is returned as dumped text.
std::string zenodo_page(std::size_t items) {
  json hits = json::array();
  for (std::size_t i = 0; i < items; ++i) {
    std::string description;
    for (int sentence = 0; sentence < 12; ++sentence) {
      description +=
          "<p>Daily sea surface temperature and salinity from moored buoys, quality controlled and "
          "gridded to a quarter degree; record " +
          std::to_string(i) + ".</p>";
    }
    json creators = json::array();
    for (int c = 0; c < 4; ++c) {
      creators.push_back({{"name", "Author " + std::to_string(c) + ", Given"},
                          {"affiliation", "Institute of Ocean Sciences"},
                          {"orcid", "0000-0002-1825-00" + std::to_string(10 + c)}});
    }
    json files = json::array();
    for (int f = 0; f < 3; ++f) {
      files.push_back({{"key", "buoys_" + std::to_string(f) + ".nc"},
                       {"size", 1048576 * (f + 1)},
                       {"checksum", "md5:0123456789abcdef0123456789abcdef"},
                       {"links", {{"self", "https://zenodo.org/api/records/1/files/buoys.nc/content"}}}});
    }
    // Ids and DOIs start at 7000000 + i, so every hit maps to a distinct record.
    hits.push_back({{"id", 7000000 + i},
                    {"doi", "10.5281/zenodo." + std::to_string(7000000 + i)},
                    {"conceptdoi", "10.5281/zenodo." + std::to_string(6000000 + i)},
                    {"created", "2023-04-01T10:00:00+00:00"},
                    {"updated", "2024-02-11T08:30:00+00:00"},
                    {"links",
                     {{"self", "https://zenodo.org/api/records/" + std::to_string(7000000 + i)},
                      {"self_html", "https://zenodo.org/records/" + std::to_string(7000000 + i)}}},
                    {"metadata",
                     {{"title", "Moored buoy ocean temperature " + std::to_string(i)},
                      {"description", description},
                      {"creators", creators},
                      {"license", {{"id", "cc-by-4.0"}}},
                      {"keywords", {"ocean", "temperature", "salinity", "buoys", "climate"}},
                      {"resource_type", {{"type", "dataset"}, {"title", "Dataset"}}},
                      {"publication_date", "2023-04-01"}}},
                    {"files", files},
                    {"stats", {{"downloads", 120 + i}, {"unique_downloads", 80 + i}, {"views", 900 + i}}}});
  }
  return json{{"hits", {{"hits", hits}, {"total", items}}},
              {"links", {{"self", "https://zenodo.org/api/records?page=1"}}}}
      .dump();
}

// Sorts a copy and takes the element at size / 2, which is the upper middle for an even count:
// with four values it takes index 2, the third smallest. There must be at least one value, so
// rounds must be 1 or more.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Work>
double time_ms(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are read without checks, and text that is not a number reads as 0.
  const std::size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const std::uint64_t per_source = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
  const std::string body = zenodo_page(items);
  // Both readings build their AnswerCharge over this one pool of 1 << 30 bytes, so neither reading
  // gets a larger budget than the other.
  quorvane::core::MemoryPool pool(std::size_t{1} << 30);
  // The test counts a hit only when zenodo_hit_to_dataset maps it. Hits that fail to map therefore
  // do not use up per_source, and the kept front can yield as many records as mapping the whole
  // list.
  const quorvane::core::ItemsCut cut{"/hits/hits", per_source, [](const json& hit) {
                                       return quorvane::sources::zenodo_hit_to_dataset(hit).has_value();
                                     }};

  std::size_t old_records = 0;
  std::size_t new_records = 0;
  bool same = true;
  std::vector<double> old_ms;
  std::vector<double> new_ms;
  for (int round = 0; round < rounds; ++round) {
    // The answers live outside the timed lambdas so the results can be compared after timing.
    // Assigning them inside each lambda includes that move in each time.
    quorvane::sources::SourceAnswer old_answer = std::vector<quorvane::core::Dataset>{};
    quorvane::sources::SourceAnswer new_answer = std::vector<quorvane::core::Dataset>{};
    old_ms.push_back(time_ms([&] {
      quorvane::core::AnswerCharge charge(pool);
      const quorvane::core::JsonRead read = quorvane::core::read_json(body, charge);
      old_answer = quorvane::sources::read_zenodo_page(read.value, per_source);
    }));
    // Same body and same mapping as the old run; only the cut passed to read_json differs, so the
    // gap between the two times is the cost of the unread hits.
    new_ms.push_back(time_ms([&] {
      quorvane::core::AnswerCharge charge(pool);
      const quorvane::core::JsonRead read = quorvane::core::read_json(body, charge, cut);
      new_answer = quorvane::sources::read_zenodo_page(read.value, per_source);
    }));
    // Counts come from the last round only, and a failed answer counts as 0 records.
    old_records = old_answer ? old_answer->size() : 0;
    new_records = new_answer ? new_answer->size() : 0;
    // Once one round fails or differs, same stays false for every later round.
    same = same && old_answer.ok() && new_answer.ok() && old_answer.value() == new_answer.value();
  }

  const double old_median = median(old_ms);
  const double new_median = median(new_ms);
  std::printf("answer of %zu items (%.1f MB), per_source %llu, median of %d runs\n", items,
              static_cast<double>(body.size()) / 1e6, static_cast<unsigned long long>(per_source), rounds);
  std::printf("%-28s %10.2f ms  (%zu records)\n", "whole tree, then mapped", old_median, old_records);
  std::printf("%-28s %10.2f ms  (%zu records)\n", "list kept to its front", new_median, new_records);
  // Below 1 means the cut reading is faster: 2.0 ms new over 8.0 ms old prints 0.25.
  std::printf("%-28s %10.2f\n", "ratio new / old", new_median / old_median);
  std::printf("records identical: %s\n", same ? "yes" : "NO");
  // A nonzero status lets a script tell that the two readings gave different records.
  return same ? 0 : 1;
}
