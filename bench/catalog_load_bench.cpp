// Times reading a catalogue back from its cache entry: a generated catalogue (50,000 records by
// default) is written as the cache writes it, then read with the strict entry reader, checks of
// every record included. Prints the median of several runs in MB/s of entry text, for the text in
// memory and for the file read from disk. Usage: quorvane_catalog_load_bench [records] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "core/dataset.h"

namespace {

using quorvane::core::Dataset;

const std::vector<std::string> vocabulary = {
    "ocean", "heat", "temperature", "surface", "sea", "ice", "climate", "rainfall", "river", "discharge",
    "forest", "cover", "population", "census", "income", "household", "survey", "health", "gene",
    "protein", "annual", "monthly", "global", "regional", "2019", "2020", "of", "the", "and", "données",
    "région", "Straße", "año"};

std::string words(std::mt19937_64& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += vocabulary[rng() % vocabulary.size()];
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
    if (rng() % 2 == 0) d.publisher = "Agency " + std::to_string(rng() % 50);
    if (rng() % 3 == 0) d.license = "CC-BY-4.0";
    if (rng() % 2 == 0) d.updated = "2024-05-" + std::to_string(10 + rng() % 18);
    if (rng() % 4 == 0) d.size_bytes = rng() % 1000000;
    if (rng() % 5 == 0) d.aliases = {"https://mirror.example.org/" + std::to_string(i)};
    catalog.push_back(std::move(d));
  }
  return catalog;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using quorvane::core::EntryValue;
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::vector<Dataset> catalog = generate_catalog(records);
  const std::string text = quorvane::core::entry_text(1700000000, catalog);
  const auto file = std::filesystem::temp_directory_path() /
                    ("quorvane-catalog-load-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << text;

  const auto mb_per_s = [&](auto&& read) {
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const auto entry = read();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (!entry || !entry->value || entry->value->size() != catalog.size()) {
        std::fprintf(stderr, "the entry did not read back whole\n");
        std::exit(1);
      }
      rates.push_back(static_cast<double>(text.size()) / 1e6 / elapsed.count());
    }
    return median(rates);
  };
  const double in_memory = mb_per_s([&] { return quorvane::core::parse_entry(text, EntryValue::List); });
  const double from_file = mb_per_s([&] { return quorvane::core::read_entry_file(file, EntryValue::List); });
  // The reference: the general JSON parser building the same document, nothing checked.
  const double reference = mb_per_s([&] {
    const auto document = nlohmann::json::parse(text);
    return std::optional<quorvane::core::Entry>(quorvane::core::Entry{
        0, {}, std::vector<Dataset>(document.at("value").size())});
  });
  std::filesystem::remove(file);
  std::printf("catalogue of %zu records, %.1f MB of entry text, median of %d runs\n", records,
              static_cast<double>(text.size()) / 1e6, runs);
  std::printf("%-24s %10.0f MB/s\n", "entry text in memory", in_memory);
  std::printf("%-24s %10.0f MB/s\n", "entry file from disk", from_file);
  std::printf("%-24s %10.0f MB/s  (entry reader / general parser: %.2f)\n", "general JSON parser", reference,
              in_memory / reference);
  return 0;
}
