// Reading a catalogue back from its cache entry and searching it, at 10,000, 100,000 and 1,000,000
// records (or the sizes given). A generated catalogue is written as the cache writes it; each figure
// is the median of several runs, each run in a child process of its own:
//   - load: the strict entry reader over the file, every record re-checked,
//   - load + search: the same, then one local search over the loaded list,
//   - search as it is read: the search a catalogue source makes, each record searched as the
//     entry is read and only the best kept,
//   - reference: the file read into memory by a plain read, the floor under any reader that holds
//     the text; the last column is each time over it.
// With --bin, the built program's whole warm search of such a catalogue is timed as well, beside
// the same search over a three-record catalogue (its reference: what starting the program costs).
// An entry over the reader's file limit is parsed from memory instead, and says so.
// Usage: quorvane_catalog_load_bench [--bin build/quorvane] [--runs 5] [records...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "core/dataset.h"
#include "core/text_file.h"
#include "engine/local_search.h"

namespace {

using quorvane::core::Dataset;

const std::vector<std::string> vocabulary = {
    "ocean",     "heat",    "temperature", "surface",    "sea",    "ice",      "climate",   "rainfall", "river",
    "discharge", "forest",  "cover",       "population", "census", "income",   "household", "survey",   "health",
    "gene",      "protein", "annual",      "monthly",    "global", "regional", "2019",      "2020",     "of",
    "the",       "and",     "données",     "région",     "Straße", "año"};

constexpr const char* query = "ocean heat";
// The entry under test is read whole, whatever its size: the file limit is what is measured here.
constexpr std::size_t any_size = std::numeric_limits<std::size_t>::max();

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

// A cache folder holding one catalogue entry, as a search finds it.
std::filesystem::path write_cache(const std::filesystem::path& root, std::size_t records, std::size_t& bytes) {
  const std::filesystem::path cache = root / ("cache-" + std::to_string(records));
  std::filesystem::create_directories(cache / "catalogs");
  std::filesystem::permissions(cache, std::filesystem::perms::owner_all);
  std::filesystem::permissions(cache / "catalogs", std::filesystem::perms::owner_all);
  const std::string text =
      quorvane::core::entry_text(static_cast<std::uint64_t>(std::time(nullptr)), generate_catalog(records));
  bytes = text.size();
  std::ofstream(cache / "kept.json", std::ios::binary) << text;
  std::filesystem::copy_file(cache / "kept.json", cache / "catalogs" / "openml.json");
  return cache;
}

// The program's whole run: wall time, its minor faults and its peak resident memory (not above a
// start: the three-record run beside it is that).
bench::Cost run_program(const std::string& binary, const std::filesystem::path& cache) {
  // The search keeps the cache within its size budget and may drop a large entry when it is done.
  std::filesystem::copy_file(cache / "kept.json", cache / "catalogs" / "openml.json",
                             std::filesystem::copy_options::overwrite_existing);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      ::_exit(127);
    const std::string home = (cache / "home").string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), "--cache-dir", cache.c_str(), "search", query, "-s", "openml", "--timeout",
            "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  bench::Cost cost;
  cost.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the program's search failed (%d)\n", status);
    std::exit(1);
  }
  cost.minor_faults = usage.ru_minflt;
  cost.rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  using quorvane::core::EntryValue;
  std::string binary;
  int runs = 5;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bin" && i + 1 < argc) {
      binary = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const auto root = std::filesystem::temp_directory_path() / ("quorvane-catalog-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);

  const auto repeat = [&](auto&& once) {
    std::vector<bench::Cost> costs;
    for (int run = 0; run < runs; ++run) costs.push_back(once());
    return bench::median(std::move(costs));
  };
  bench::Cost program_start;
  if (!binary.empty()) {
    std::size_t small_bytes = 0;
    const auto small = write_cache(root, 3, small_bytes);
    program_start = repeat([&] { return run_program(binary, small); });
  }

  for (const std::size_t records : sizes) {
    std::size_t bytes = 0;
    const auto cache = write_cache(root, records, bytes);
    const auto file = cache / "catalogs" / "openml.json";
    const bool from_file = bytes <= quorvane::core::entry_file_limit;
    std::printf("\ncatalogue of %zu records, %.1f MB entry%s, query \"%s\", median of %d runs\n", records,
                static_cast<double>(bytes) / 1e6, from_file ? "" : " (over the file limit: parsed from memory)", query,
                runs);
    bench::print_header("");
    const auto load = [&] {
      if (from_file)
        return quorvane::core::read_cache_file(cache, quorvane::core::CacheKind::Catalogs, "openml", EntryValue::List);
      return quorvane::core::parse_entry(quorvane::core::read_small_file(file, any_size)->view(), EntryValue::List);
    };
    const auto check = [&](const auto& entry) {
      if (!entry || !entry->value || entry->value->size() != records) {
        std::fprintf(stderr, "the entry did not read back whole\n");
        std::exit(1);
      }
    };
    const bench::Cost reference = repeat([&] {
      return bench::measure_in_child([&] {
        if (!quorvane::core::read_small_file(file, any_size)) std::exit(1);
      });
    });
    const bench::Cost loaded = repeat([&] { return bench::measure_in_child([&] { check(load()); }); });
    const bench::Cost searched = repeat([&] {
      return bench::measure_in_child([&] {
        auto entry = load();
        check(entry);
        if (quorvane::engine::search_catalog(*entry->value, query, 20).empty()) std::exit(1);
      });
    });
    bench::Cost streamed;
    if (from_file)
      streamed = repeat([&] {
        return bench::measure_in_child([&] {
          quorvane::engine::CatalogSearch search(query, 20);
          const auto entry =
              quorvane::core::read_cache_file(cache, quorvane::core::CacheKind::Catalogs, "openml",
                                              [&search](const Dataset& record) { search.offer(record); });
          if (!entry || std::move(search).best().empty()) std::exit(1);
        });
      });
    bench::print_row("reference: plain read of the file", reference, reference);
    bench::print_row("load", loaded, reference);
    bench::print_row("load + search", searched, reference);
    if (from_file) bench::print_row("search as it is read", streamed, reference);
    if (!binary.empty() && from_file) {
      const bench::Cost program = repeat([&] { return run_program(binary, cache); });
      bench::print_row("program start (3 records)", program_start, program_start);
      bench::print_row("program's warm search", program, program_start);
      std::printf("%-34s %10s %10s %9.1f\n", "  RSS above the program's start", "", "",
                  program.rss_mib - program_start.rss_mib);
    }
    std::filesystem::remove_all(cache);
  }
  std::filesystem::remove_all(root);
  return 0;
}
