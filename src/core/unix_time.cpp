#include "core/unix_time.h"

#include <chrono>

namespace quorvane::core {

std::int64_t unix_seconds_now() {
  // Floor, not truncation: a clock a fraction of a second before the epoch reads -1.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since).count();
}

}  // namespace quorvane::core
