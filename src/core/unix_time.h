#pragma once

#include <cstdint>
#include <functional>

namespace quorvane::core {

// Whole seconds since the Unix epoch; negative when the system clock reads earlier.
std::int64_t unix_seconds_now();

// A source of the system time, so that the code that ages cache files can be run at any moment.
using UnixClock = std::function<std::int64_t()>;

// The time as cache files store it: 0 when the clock reads earlier than the epoch.
inline std::uint64_t stored_seconds(std::int64_t now) { return now < 0 ? 0 : static_cast<std::uint64_t>(now); }

}  // namespace quorvane::core
