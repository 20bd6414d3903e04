#include "engine/rank.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "core/large_pages.h"
#include "core/utf8.h"
#include "engine/local_search.h"

namespace quorvane::engine {
namespace {

constexpr std::size_t small_sort_limit = 20;
constexpr std::size_t max_tokens = 64;  // one bit per token in a result's coverage mask

// A double's bits as a signed integer, with the bits below the sign turned over for negative
// values so that they count down. Turning them again gives the double back.
std::int64_t flip_negative(std::int64_t bits) {
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Maps a double onto an integer whose order is the IEEE 754 total order (-NaN < -inf < ... <
// -0.0 < +0.0 < ... < +inf < +NaN).
std::int64_t total_order_bits(double value) { return flip_negative(std::bit_cast<std::int64_t>(value)); }

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// A type of its own rather than a function pointer, so that the sort's comparisons are inlined.
constexpr auto packed_before = [](const PackedRankKey& a, const PackedRankKey& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.count != b.count) return a.count < b.count;
  return a.position < b.position;
};

template <typename T, typename Before>
void insertion_sort(std::span<T> items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    T item = std::move(items[i]);
    std::size_t j = i;
    for (; j > 0 && before(item, items[j - 1]); --j) items[j] = std::move(items[j - 1]);
    items[j] = std::move(item);
  }
}

// One rank key for each of `count` results, in memory of its own (a large page when the list is
// long: it is written end to end).
std::span<PackedRankKey> key_room(core::LargePageBlock& memory, std::size_t count) {
  memory = core::LargePageBlock(count * sizeof(PackedRankKey));
  return {reinterpret_cast<PackedRankKey*>(memory.data()), count};
}

// Moves the results along the cycles of the keys' order, in place: a second list of results would
// be as large as the first, and all of it fresh memory. Each key's position says where its result
// is, and is set to the key's own place once the result has arrived.
void move_into_key_order(std::vector<MergedResult>& results, std::span<PackedRankKey> keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].position == i) continue;
    MergedResult held = std::move(results[i]);
    std::size_t j = i;
    while (keys[j].position != i) {
      const std::size_t next = keys[j].position;
      results[j] = std::move(results[next]);
      keys[j].position = static_cast<std::uint32_t>(j);
      j = next;
    }
    results[j] = std::move(held);
    keys[j].position = static_cast<std::uint32_t>(j);
  }
}

// Which of the prefixed tokens start a word of the result's title or description, one bit each.
std::uint64_t coverage(const core::Dataset& dataset, const std::vector<std::string>& prefixed, std::string& text,
                       std::string& words) {
  const std::string_view description =
      dataset.description ? std::string_view(*dataset.description) : std::string_view();
  std::uint64_t mask = 0;
  if (core::is_ascii(dataset.title) && core::is_ascii(description)) {
    // ASCII words are found where they stand, with no normalised copy of the texts.
    for (std::size_t j = 0; j < prefixed.size(); ++j) {
      if (starts_a_word(dataset.title, prefixed[j], words) || starts_a_word(description, prefixed[j], words)) {
        mask |= std::uint64_t{1} << j;
      }
    }
    return mask;
  }
  text.assign(dataset.title).append(" ").append(description);
  normalize_words(text, words);
  for (std::size_t j = 0; j < prefixed.size(); ++j) {
    if (words.find(prefixed[j]) != std::string::npos) mask |= std::uint64_t{1} << j;
  }
  return mask;
}

}  // namespace

bool rank_before(const RankKey& a, const RankKey& b) {
  const std::int64_t score_a = total_order_bits(a.score);
  const std::int64_t score_b = total_order_bits(b.score);
  if (score_a != score_b) return score_a > score_b;
  if (a.count != b.count) return a.count > b.count;
  return a.position < b.position;
}

void sort_rank_keys_small(std::span<RankKey> keys) { insertion_sort(keys, rank_before); }

void sort_rank_keys(std::span<RankKey> keys) {
  if (keys.size() <= small_sort_limit) {
    sort_rank_keys_small(keys);
  } else {
    std::sort(keys.begin(), keys.end(), rank_before);
  }
}

PackedRankKey pack_rank_key(double score, std::uint64_t count, std::uint32_t position) {
  const std::uint64_t higher_is_larger = static_cast<std::uint64_t>(total_order_bits(score)) ^ sign_bit;
  const auto narrow_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
  return PackedRankKey{~higher_is_larger, ~narrow_count, position};
}

double unpack_score(const PackedRankKey& key) {
  return std::bit_cast<double>(flip_negative(static_cast<std::int64_t>(~key.score ^ sign_bit)));
}

void sort_packed_rank_keys(std::span<PackedRankKey> keys) {
  if (keys.size() <= small_sort_limit) {
    insertion_sort(keys, packed_before);
  } else {
    std::sort(keys.begin(), keys.end(), packed_before);
  }
}

std::vector<MergedResult> rank_results(std::vector<MergedResult> results) {
  if (results.size() < 2) return results;
  core::LargePageBlock memory;
  const std::span<PackedRankKey> keys = key_room(memory, results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    keys[i] = pack_rank_key(results[i].score, results[i].sources.size(), static_cast<std::uint32_t>(i));
  }
  sort_packed_rank_keys(keys);
  move_into_key_order(results, keys);
  return results;
}

std::vector<MergedResult> weight_by_coverage(std::vector<MergedResult> results, std::string_view query) {
  std::vector<std::string> tokens = query_tokens(query);
  if (tokens.empty()) return results;
  if (tokens.size() > max_tokens) tokens.resize(max_tokens);
  const std::vector<std::string> prefixed = prefix_tokens(tokens);
  const std::size_t k = prefixed.size();

  // One list serves twice: first each result's coverage mask, then the kept results' rank keys.
  core::LargePageBlock memory;
  const std::span<PackedRankKey> keys = key_room(memory, results.size());
  std::string text;
  std::string words;
  for (std::size_t i = 0; i < results.size(); ++i) {
    keys[i] = PackedRankKey{coverage(results[i].dataset, prefixed, text, words), 0, 0};
  }

  // Rare query words weigh more: a BM25-style inverse document frequency over the merged results.
  const auto n = static_cast<double>(results.size());
  std::vector<double> idf(k);
  double total = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    std::uint64_t df = 0;
    for (const PackedRankKey& key : keys) df += (key.score >> j) & 1U;
    const auto dfd = static_cast<double>(df);
    idf[j] = std::log((n - dfd + 0.5) / (dfd + 0.5) + 1.0);
    total += idf[j];
  }

  // The kept results' keys, in their order, then the dropped results' places: sorting the first
  // part and moving every result along that one order ranks the kept results and gathers the
  // dropped ones at the end, where they are cut off. No result moves twice.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    MergedResult& result = results[i];
    const std::uint64_t mask = keys[i].score;
    if (result.dataset.description && mask == 0) continue;
    double matched = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      if ((mask >> j) & 1U) matched += idf[j];
    }
    result.score = ((0.75 * matched) / total + 0.25) * result.score;
    keys[kept++] = pack_rank_key(result.score, result.sources.size(), static_cast<std::uint32_t>(i));
  }
  std::size_t dropped = kept;
  for (std::size_t i = 0, next_kept = 0; i < results.size(); ++i) {
    if (next_kept < kept && keys[next_kept].position == i) {
      ++next_kept;
    } else {
      keys[dropped++].position = static_cast<std::uint32_t>(i);
    }
  }
  sort_packed_rank_keys(keys.first(kept));
  move_into_key_order(results, keys);
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
  return results;
}

bool newer_first(const MergedResult& a, const MergedResult& b) {
  const auto& date_a = a.dataset.updated;
  const auto& date_b = b.dataset.updated;
  if (!date_a || !date_b) return date_a.has_value() && !date_b.has_value();
  // Byte order, where a prefix sorts before the longer text: descending puts the longer first.
  return std::string_view(*date_a) > std::string_view(*date_b);
}

void sort_newest_small(std::span<MergedResult> results) { insertion_sort(results, newer_first); }

void sort_newest(std::vector<MergedResult>& results) {
  if (results.size() <= small_sort_limit) {
    sort_newest_small(results);
  } else {
    std::stable_sort(results.begin(), results.end(), newer_first);
  }
}

}  // namespace quorvane::engine
