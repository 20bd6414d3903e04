#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/merged_result.h"

namespace quorvane::engine {

// What decides a result's place: a higher score (IEEE 754 total order), then more sources, then
// the earlier position in the list being sorted. Positions are distinct, so no two keys tie.
struct RankKey {
  double score;
  std::uint64_t count;
  std::uint64_t position;
};

bool rank_before(const RankKey& a, const RankKey& b);

// Insertion sort for the short lists of a typical search (up to 20 keys).
void sort_rank_keys_small(std::span<RankKey> keys);

// Sorts keys into RankKey order: insertion for short lists, the library's sort above.
void sort_rank_keys(std::span<RankKey> keys);

// A RankKey in sixteen bytes, for long lists: the score's bits turned so that the better key is
// the smaller number in each field. Counts and positions fit 32 bits: no run has four billion
// sources or results.
struct PackedRankKey {
  std::uint64_t score;
  std::uint32_t count;
  std::uint32_t position;
};

PackedRankKey pack_rank_key(double score, std::uint64_t count, std::uint32_t position);
double unpack_score(const PackedRankKey& key);

// Sorts packed keys into RankKey order, as sort_rank_keys does.
void sort_packed_rank_keys(std::span<PackedRankKey> keys);

// The results in RankKey order.
std::vector<MergedResult> rank_results(std::vector<MergedResult> results);

// Scales each prior by how much of the query its title and description cover, weighting rare
// query words above common ones; drops results whose description shows none of the query; ranks
// again. A query without search tokens leaves the list as it is.
std::vector<MergedResult> weight_by_coverage(std::vector<MergedResult> results, std::string_view query);

// Most recently updated first; undated last. Dates are compared as text, the longer first when
// one is a prefix of the other.
bool newer_first(const MergedResult& a, const MergedResult& b);

// Stable insertion sort by newer_first for up to 20 results.
void sort_newest_small(std::span<MergedResult> results);

// Stable sort by newer_first: insertion for up to 20 results, the library's stable sort above.
void sort_newest(std::vector<MergedResult>& results);

}  // namespace quorvane::engine
