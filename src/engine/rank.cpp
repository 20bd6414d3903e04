#include "engine/rank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "engine/local_search.h"

namespace quorvane::engine {
namespace {

constexpr std::size_t small_sort_limit = 20;
constexpr std::size_t max_tokens = 64;  // one bit per token in a result's coverage mask

// Maps a double onto an integer whose order is the IEEE 754 total order (-NaN < -inf < ... <
// -0.0 < +0.0 < ... < +inf < +NaN).
std::int64_t total_order_bits(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

template <typename T, typename Before>
void insertion_sort(std::span<T> items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    T item = std::move(items[i]);
    std::size_t j = i;
    for (; j > 0 && before(item, items[j - 1]); --j) items[j] = std::move(items[j - 1]);
    items[j] = std::move(item);
  }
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

std::vector<MergedResult> rank_results(std::vector<MergedResult> results) {
  if (results.size() < 2) return results;
  std::vector<RankKey> keys;
  keys.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    keys.push_back(RankKey{results[i].score, results[i].sources.size(), i});
  }
  sort_rank_keys(keys);
  // The results are moved along the permutation's cycles in place: a second list of results would
  // be as large as the first, and all of it fresh memory.
  std::vector<std::size_t> from(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) from[i] = keys[i].position;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i] == i) continue;
    MergedResult held = std::move(results[i]);
    std::size_t j = i;
    while (from[j] != i) {
      const std::size_t next = from[j];
      results[j] = std::move(results[next]);
      from[j] = j;
      j = next;
    }
    results[j] = std::move(held);
    from[j] = j;
  }
  return results;
}

std::vector<MergedResult> weight_by_coverage(std::vector<MergedResult> results, std::string_view query) {
  std::vector<std::string> tokens = query_tokens(query);
  if (tokens.empty()) return results;
  if (tokens.size() > max_tokens) tokens.resize(max_tokens);
  const std::vector<std::string> prefixed = prefix_tokens(tokens);
  const std::size_t k = prefixed.size();

  std::vector<std::uint64_t> masks(results.size(), 0);
  std::string text;
  std::string words;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const core::Dataset& dataset = results[i].dataset;
    text.assign(dataset.title).append(" ");
    if (dataset.description) text.append(*dataset.description);
    normalize_words(text, words);
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < k; ++j) {
      if (words.find(prefixed[j]) != std::string::npos) mask |= std::uint64_t{1} << j;
    }
    masks[i] = mask;
  }

  // Rare query words weigh more: a BM25-style inverse document frequency over the merged results.
  const auto n = static_cast<double>(results.size());
  std::vector<double> idf(k);
  double total = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    std::uint64_t df = 0;
    for (const std::uint64_t mask : masks) df += (mask >> j) & 1U;
    const auto dfd = static_cast<double>(df);
    idf[j] = std::log((n - dfd + 0.5) / (dfd + 0.5) + 1.0);
    total += idf[j];
  }

  // Kept results close up in place, in their order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    MergedResult& result = results[i];
    if (result.dataset.description && masks[i] == 0) continue;
    double matched = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      if ((masks[i] >> j) & 1U) matched += idf[j];
    }
    result.score = ((0.75 * matched) / total + 0.25) * result.score;
    if (kept != i) results[kept] = std::move(result);
    ++kept;
  }
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
  return rank_results(std::move(results));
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
