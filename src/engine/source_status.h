#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

#include "core/credentials.h"
#include "core/failure.h"

namespace quorvane::engine {

// The variants of a source's status after a run. The variant's index is the status's tag.
namespace status {
// The source answered now, or its catalogue was searched.
struct Answered {
  bool operator==(const Answered&) const = default;
};
// A fresh stored answer to the same query answered.
struct Cached {
  bool operator==(const Cached&) const = default;
};
// Asking failed and a stored answer of any age stood in.
struct Stale {
  core::FailureKind failure;
  bool operator==(const Stale&) const = default;
};
// Asking failed and nothing stood in.
struct Errored {
  core::FailureKind failure;
  bool operator==(const Errored&) const = default;
};
// The source requires a key that is not set; it was not asked.
struct NeedsKey {
  core::CredentialKey key;
  bool operator==(const NeedsKey&) const = default;
};
// The source rests after an outage: its marker is this many whole seconds old.
struct SkippedOutage {
  std::uint64_t age_seconds = 0;
  bool operator==(const SkippedOutage&) const = default;
};
// Given by the fan-out, never by the runner: no report by the deadline, this long after the start.
struct StillRunning {
  std::chrono::nanoseconds elapsed{0};
  bool operator==(const StillRunning&) const = default;
};
}  // namespace status

using SourceStatus = std::variant<status::Answered, status::Cached, status::Stale, status::Errored, status::NeedsKey,
                                  status::SkippedOutage, status::StillRunning>;

// Answered, Cached and Stale count as an answer: the exit status and the report rely on it.
inline bool counts_as_answer(const SourceStatus& status) { return status.index() <= 2; }

}  // namespace quorvane::engine
