#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::testing {

// A listing of `elements` collections of about 250 bytes each, then `tail`.
inline std::string long_listing(std::size_t elements, std::string_view tail) {
  std::string text = R"({"links": [], "c": [)";
  const std::string filler(200, 'x');
  for (std::size_t i = 0; i < elements; ++i) {
    text += R"({"id": "item-)" + std::to_string(i) + R"(", "text": ")" + filler + R"("}, )";
  }
  text += tail;
  return text;
}

}  // namespace quorvane::testing
