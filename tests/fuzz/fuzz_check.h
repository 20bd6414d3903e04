#pragma once

// What every fuzz target checks besides not crashing: a record that leaves a reader satisfies the
// builder's invariants. A broken invariant aborts, so libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#include "core/dataset.h"

namespace quorvane::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void require_finished(const core::Dataset& dataset) {
  require(core::finish_dataset(dataset).has_value(), "a record left a reader without passing finish_dataset");
}

}  // namespace quorvane::fuzz
