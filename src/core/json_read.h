#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quorvane::core {

// Arrays and objects may nest this many levels; one more and the document is refused. Everything
// that walks a value read from outside (cleaning, searching, writing) recurses, so the limit is
// what keeps a hostile document from exhausting the stack.
inline constexpr std::size_t max_json_depth = 127;

// One JSON document from bytes, white space allowed around it and nothing else. A syntax error or
// too deep a nesting comes back as the reader's own words.
Result<nlohmann::json, std::string> read_json_document(std::string_view text);

}  // namespace quorvane::core
