#pragma once

#include <string>
#include <vector>

#include "core/dataset.h"

namespace quorvane::engine {

// One distinct dataset of a search, with the ids of the sources that returned it (in the order
// they were first seen) and its score: the prior from the sources' ranks until the coverage
// weighting replaces it.
struct MergedResult {
  core::Dataset dataset;
  std::vector<std::string> sources;
  double score = 0.0;
};

}  // namespace quorvane::engine
