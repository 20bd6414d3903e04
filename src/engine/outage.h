#pragma once

// Outage markers: a source that just failed in a way that points to an outage rests for ten
// minutes instead of being asked again by every search.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace quorvane::engine {

// How long a marker rests its source, in seconds.
inline constexpr std::uint64_t outage_rest = 600;

// Failures that point to the source being down or pushing back, rather than to our request.
bool is_outage_worthy(const core::FailureKind& failure);

// The age of a marker stored at `stored`, at `now` (seconds since the epoch, negative before it).
// A marker stored in the future has no age: a clock stepped back would otherwise rest the source
// for good, since a resting source is never asked and only an answer removes the marker. Such a
// marker counts as expired.
std::optional<std::uint64_t> outage_age(std::uint64_t stored, std::int64_t now);

// The age of the source's marker; nothing when there is none, it is unreadable, or it is expired
// by lying in the future. A marker of any program version counts. The source rests while the age
// is below outage_rest. Something other than a marker file in its place counts as no marker, and
// `notes` (if given) receives why it was passed over.
std::optional<std::uint64_t> check_outage_marker(const std::filesystem::path& cache_dir, std::string_view source_id,
                                                 std::int64_t now, std::vector<std::string>* notes = nullptr);

// Lifts the rest; a missing marker or a failed removal is ignored.
void remove_outage_marker(const std::filesystem::path& cache_dir, std::string_view source_id);

}  // namespace quorvane::engine
