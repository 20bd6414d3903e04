// Times the local catalogue search on a generated catalogue (100,000 records by default). For each
// query it prints the median time of a search over a freshly loaded catalogue (what one search
// pays: every text is normalised) and of a search over the same loaded catalogue again (the words
// kept from before). Usage: quorvane_local_search_bench [records] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "engine/local_search.h"

namespace {

using quorvane::core::Dataset;

const std::vector<std::string> vocabulary = {
    "ocean",  "heat",     "temperature", "surface", "sea",      "ice",        "climate", "rainfall",
    "river",  "discharge", "forest",     "cover",   "land",     "use",        "crop",    "yield",
    "soil",   "moisture", "population",  "census",  "income",   "household",  "survey",  "labour",
    "health", "mortality", "vaccine",    "gene",    "expression", "protein",  "cell",    "atlas",
    "brain",  "imaging",  "traffic",     "energy",  "price",    "index",      "trade",   "export",
    "annual", "monthly",  "daily",       "global",  "regional", "national",   "station", "satellite",
    "data",   "of",       "the",         "and",     "for",      "in",         "2019",    "2020",
    "Éire",   "Straße",   "données",     "überblick", "año",    "région",     "température", "Ωmega"};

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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::vector<Dataset> catalog = generate_catalog(records);
  const std::vector<std::string> queries = {
      "ocean heat", "temp", "sea surface temperature", "vaccine mortality survey", "zebrafish",
      "straße", "données région", "the data of", "global annual export price index"};

  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const auto time_ms = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };

  std::printf("catalogue of %zu records, median of %d rounds per query\n", catalog.size(), rounds);
  std::printf("%-34s %14s %14s\n", "query", "fresh ms", "kept ms");
  std::vector<double> fresh_medians;
  std::vector<double> kept_medians;
  quorvane::engine::CatalogWords kept_words(catalog);
  for (const auto& query : queries) {
    std::size_t found = 0;
    std::vector<double> fresh;
    std::vector<double> kept;
    for (int round = 0; round < rounds; ++round) {
      fresh.push_back(time_ms([&] { found = quorvane::engine::search_catalog(catalog, query, 10).size(); }));
      kept.push_back(time_ms([&] { found = quorvane::engine::search_catalog(kept_words, query, 10).size(); }));
    }
    fresh_medians.push_back(median(fresh));
    kept_medians.push_back(median(kept));
    std::printf("%-34s %14.2f %14.2f  (%zu kept)\n", ("\"" + query + "\"").c_str(), fresh_medians.back(),
                kept_medians.back(), found);
  }
  std::printf("%-34s %14.2f %14.2f\n", "median over queries", median(fresh_medians), median(kept_medians));
  return 0;
}
