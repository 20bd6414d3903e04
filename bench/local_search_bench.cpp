// The local catalogue search on generated catalogues of 10,000, 100,000 and 1,000,000 records (or the
// sizes given). For each query it prints the median over several rounds of a search over the freshly
// loaded catalogue (what a search pays: nothing is kept from before), with its minor faults and the
// rise of resident memory, and the time over the reference: the plain walk that normalises every
// title and description it needs, as the search is defined. The summary adds a search over words
// kept from an earlier one. Every round runs in a child process of its own.
// Usage: quorvane_local_search_bench [--rounds 9] [records...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "core/dataset.h"
#include "engine/local_search.h"

namespace {

using quorvane::core::Dataset;

const std::vector<std::string> vocabulary = {
    "ocean",  "heat",      "temperature", "surface",   "sea",        "ice",       "climate",     "rainfall",
    "river",  "discharge", "forest",      "cover",     "land",       "use",       "crop",        "yield",
    "soil",   "moisture",  "population",  "census",    "income",     "household", "survey",      "labour",
    "health", "mortality", "vaccine",     "gene",      "expression", "protein",   "cell",        "atlas",
    "brain",  "imaging",   "traffic",     "energy",    "price",      "index",     "trade",       "export",
    "annual", "monthly",   "daily",       "global",    "regional",   "national",  "station",     "satellite",
    "data",   "of",        "the",         "and",       "for",        "in",        "2019",        "2020",
    "Éire",   "Straße",    "données",     "überblick", "año",        "région",    "température", "Ωmega"};

std::string words(std::mt19937_64& rng, int count) {
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += (rng() % 9 == 0) ? ", " : " ";
    std::string word = vocabulary[pick(rng)];
    if (rng() % 5 == 0 && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    text += word;
  }
  return text;
}

std::vector<Dataset> generate_catalog(std::size_t records) {
  std::mt19937_64 rng(20261214);
  std::vector<Dataset> catalog;
  catalog.reserve(records);
  for (std::size_t i = 0; i < records; ++i) {
    Dataset d;
    d.title = words(rng, 3 + static_cast<int>(rng() % 6));
    d.url = "https://catalog.example.org/dataset/" + std::to_string(i);
    if (rng() % 10 != 0) d.description = words(rng, 20 + static_cast<int>(rng() % 40)) + ".";
    catalog.push_back(std::move(d));
  }
  return catalog;
}

// The search as it is defined, with nothing clever: every title normalised, a description when a
// token misses the title, a plain substring search. Only the number of hits is kept.
std::size_t plain_walk(const std::vector<Dataset>& catalog, const std::string& query) {
  const auto tokens = quorvane::engine::query_tokens(query);
  if (tokens.empty()) return 0;
  const auto prefixed = quorvane::engine::prefix_tokens(tokens);
  std::string title;
  std::string description;
  std::size_t hits = 0;
  for (const auto& record : catalog) {
    quorvane::engine::normalize_words(record.title, title);
    bool described = false;
    bool matched = true;
    for (const auto& token : prefixed) {
      if (title.find(token) != std::string::npos) continue;
      if (!described) quorvane::engine::normalize_words(record.description.value_or(""), description);
      described = true;
      if (description.find(token) == std::string::npos) {
        matched = false;
        break;
      }
    }
    hits += matched ? 1 : 0;
  }
  return hits;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const std::vector<std::string> queries = {"ocean heat",
                                            "temp",
                                            "sea surface temperature",
                                            "vaccine mortality survey",
                                            "zebrafish",
                                            "straße",
                                            "données région",
                                            "Éire",
                                            "Ωmega",
                                            "the data of",
                                            "global annual export price index"};

  const auto repeat_after = [&](auto&& prepare, auto&& work) {
    std::vector<bench::Cost> costs;
    for (int round = 0; round < rounds; ++round) costs.push_back(bench::measure_in_child(prepare, work));
    return bench::median(std::move(costs));
  };
  for (const std::size_t records : sizes) {
    const std::vector<Dataset> catalog = generate_catalog(records);
    std::printf("\ncatalogue of %zu records, median of %d rounds per query; x ref: over the plain walk\n",
                catalog.size(), rounds);
    bench::print_header("fresh search, per query");
    std::vector<bench::Cost> fresh_all;
    std::vector<bench::Cost> kept_all;
    std::vector<bench::Cost> plain_all;
    quorvane::engine::CatalogWords kept_words(catalog);
    // A search finds the catalogue it was just handed in memory its process already uses.
    const auto touch_catalog = [&] {
      std::size_t bytes = 0;
      for (const auto& record : catalog) bytes += record.title.size() + record.description.value_or("").size();
      if (bytes == 0) std::exit(1);
    };
    const auto touch_kept_words = [&] {
      touch_catalog();
      (void)quorvane::engine::search_catalog(kept_words, "ocean", 1);
    };
    for (const auto& query : queries) {
      const std::size_t found = quorvane::engine::search_catalog(kept_words, query, 10).size();
      const bench::Cost fresh =
          repeat_after(touch_catalog, [&] { (void)quorvane::engine::search_catalog(catalog, query, 10); });
      const bench::Cost kept =
          repeat_after(touch_kept_words, [&] { (void)quorvane::engine::search_catalog(kept_words, query, 10); });
      const bench::Cost plain = repeat_after(touch_catalog, [&] { (void)plain_walk(catalog, query); });
      fresh_all.push_back(fresh);
      kept_all.push_back(kept);
      plain_all.push_back(plain);
      bench::print_row("\"" + query + "\" (" + std::to_string(found) + " kept)", fresh, plain);
    }
    const bench::Cost plain = bench::median(plain_all);
    bench::print_row("median: fresh search", bench::median(fresh_all), plain);
    bench::print_row("median: over kept words", bench::median(kept_all), plain);
    bench::print_row("median: reference, the plain walk", plain, plain);
  }
  return 0;
}
