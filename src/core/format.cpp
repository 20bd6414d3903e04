#include "core/format.h"

#include <fmt/format.h>

#include <array>

#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {

std::string truncate_with_ellipsis(std::string_view text, std::optional<std::size_t> count) {
  if (!count) return std::string(text);
  // One pass over at most count + 1 characters: where the kept part ends once trailing white space
  // is dropped, and whether the text is longer than the count at all.
  const std::size_t keep = *count == 0 ? 0 : *count - 1;
  std::size_t pos = 0;
  std::size_t chars = 0;
  std::size_t kept_end = 0;
  while (pos < text.size() && chars <= *count) {
    const char32_t c = next_scalar(text, pos);
    if (chars < keep && !is_white_space(c)) kept_end = pos;
    ++chars;
  }
  if (chars <= *count) return std::string(text);
  if (*count == 0) return {};
  std::string out(text.substr(0, kept_end));
  out += "\u2026";
  return out;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < units.size()) {
    value /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace quorvane::core
