#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quorvane::core {

// The value at a JSON Pointer (RFC 6901), or null when there is none: a missing member, an index
// past the end or not a plain decimal, a step into a scalar, or a malformed pointer. Never throws.
const nlohmann::json* json_at(const nlohmann::json& value, std::string_view pointer);

// A count or a size at a JSON Pointer: a non-negative number truncated toward zero, or a string
// holding one; values from 2^64 up give the largest unsigned value. Anything else is none.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value, std::string_view pointer);

}  // namespace quorvane::core
