/*
 * Decides which failures rest a source, and reads, ages and removes the per-source marker kept
 * under the Outages cache kind. check_outage_marker reads the marker, passes any refusal note on
 * to the caller, and hands the stored time to outage_age, which sets the marker's age.
 */
#include "engine/outage.h"

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"

namespace quorvane::engine {

bool is_outage_worthy(const core::FailureKind& failure) {
  using Kind = core::FailureKind::Kind;
  switch (failure.kind()) {
    case Kind::Unreachable:
    case Kind::Timeout:
    case Kind::RateLimited:
    case Kind::Blocked:
      return true;
    case Kind::Status:
      // Only a server-side status of 500 or above rests the source; a status such as 404 does not.
      return failure.http_status() >= 500;
    case Kind::Certificate:
    case Kind::ConnectLimit:
    case Kind::Unauthorized:
    case Kind::Shape:
    case Kind::Offline:
    case Kind::Machine:
      return false;
  }
  return false;
}

std::optional<std::uint64_t> outage_age(std::uint64_t stored, std::int64_t now) {
  // A clock before the epoch reads as 0. Example: stored 1000 and now 1600 give age 600, which
  // equals outage_rest, so the rest is over.
  const std::uint64_t clock = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  if (stored > clock) return std::nullopt;
  return clock - stored;
}

std::optional<std::uint64_t> check_outage_marker(const std::filesystem::path& cache_dir, std::string_view source_id,
                                                 std::int64_t now, std::vector<std::string>* notes) {
  std::string refusal;
  const auto marker =
      core::read_cache_file(cache_dir, core::CacheKind::Outages, source_id, core::EntryValue::Null, &refusal);
  if (notes != nullptr && !refusal.empty()) notes->push_back(std::move(refusal));
  if (!marker) return std::nullopt;
  return outage_age(marker->stored, now);
}

void remove_outage_marker(const std::filesystem::path& cache_dir, std::string_view source_id) {
  core::remove_cache_entry(cache_dir, core::CacheKind::Outages, source_id);
}

}  // namespace quorvane::engine
