#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::core {

// The text cut to at most `count` characters: when it is longer, its first count - 1 characters
// (trailing white space removed) followed by "…". No count, or a text that fits, comes back
// unchanged; a count of 0 gives the empty text, since even the ellipsis would not fit.
std::string truncate_with_ellipsis(std::string_view text, std::optional<std::size_t> count);

// A byte count for people, in powers of 1000: "999 B", "1.5 KB", "2.5 GB"; TB is the largest unit.
std::string human_size(std::uint64_t bytes);

}  // namespace quorvane::core
