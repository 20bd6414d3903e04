#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "engine/merged_result.h"

namespace quorvane::engine {

// What one source returned, in the order the source ranked it.
struct SourceDatasets {
  std::string source;
  std::vector<core::Dataset> datasets;
};

// Lower-case ASCII letters and digits and other Unicode letters and numbers (unchanged), with every
// run of anything else between two of them reduced to one space.
std::string normalize_title(std::string_view title);

// The identity keys of one record ("doi:", "url:" and "title:" texts), distinct, in the order
// they are looked up.
std::vector<std::string> identity_keys(const core::Dataset& record);

// Fills the kept record's missing descriptive fields from the merged-in one. Title, link,
// popularity and aliases stay the kept record's own.
void merge_fields(core::Dataset& kept, core::Dataset&& merged_in);

// Folds the answers of all sources (in selection order) into one result per dataset: records that
// share any identity key, directly or through other records, become one. The list comes back
// ordered by rank_results.
std::vector<MergedResult> merge_results(std::vector<SourceDatasets> answers);

// How the fold's key index starts out. Sized from the records by default; a test narrows it (few
// slots, few hash bits) so that different keys meet in one slot and the index has to grow.
struct KeyIndexShape {
  std::size_t initial_slots = 0;  // 0: room for every key the records can have
  std::uint64_t hash_mask = ~std::uint64_t{0};
};
std::vector<MergedResult> merge_results(std::vector<SourceDatasets> answers, const KeyIndexShape& shape);

}  // namespace quorvane::engine
