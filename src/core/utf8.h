#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::core {

inline constexpr char32_t replacement_character = 0xFFFD;

// Decodes the scalar value at `pos` and advances past it. An ill-formed sequence yields U+FFFD and
// advances past its maximal ill-formed subpart, so each such subpart becomes one replacement.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Whether every byte is ASCII. Read eight bytes at a time with no early exit: the texts it is asked
// about are short and nearly always ASCII, and a branch per byte cost more than reading to the end.
bool is_ascii(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace quorvane::core
