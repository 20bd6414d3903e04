#pragma once

// "Did you mean": the known name closest to a mistyped one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

// Jaro similarity of two texts, over Unicode scalar values.
double jaro(std::string_view a, std::string_view b);

// The candidate most similar to `input` above 0.7; the first in order on ties.
std::optional<std::string> suggest(std::string_view input, const std::vector<std::string>& candidates);

}  // namespace quorvane::cli
