#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

inline constexpr std::size_t description_limit = 320;

// Markup-bearing text as one plain, trimmed line.
std::string clean_text(std::string_view text);

// clean_text, then cut to at most `limit` characters at a word boundary with "..." appended;
// absent when nothing is left.
std::optional<std::string> clip_text(std::string_view text, std::size_t limit);
// clip_text of a text clean_text already gave: a second cleaning would take for markup what its
// character references spelt out.
std::optional<std::string> clip_cleaned_text(std::string cleaned, std::size_t limit);

// The first n characters (Unicode scalar values).
std::string take_chars(std::string_view text, std::size_t n);

// Controls become spaces, invisible characters go; nothing else changes.
std::string strip_invisible(std::string_view text);

// strip_invisible of a message about to become a failure's payload.
std::string clean_message(std::string message);

// The year-month-day a text reads as: the first ten characters of one that begins as such a date,
// or eight digits with their hyphens added; none for any other text.
std::optional<std::string> read_date(std::string_view text);

// read_date's form when there is one, else the text itself.
std::optional<std::string> normalize_date(std::optional<std::string_view> text);

// The DOI a text holds, lower-cased.
std::optional<std::string> extract_doi(std::string_view text);
// extract_doi's DOI appended to `out`, with no text of its own for an ASCII text; false when
// there is none (`out` unchanged).
bool append_doi(std::string_view text, std::string& out);

// What a link to the DOI resolver holds: its host name, lower-cased, and a slash ("doi.org/"),
// which also matches the resolver's older hosts (a sub-domain of the same name).
std::string_view doi_link_marker();

// The string or number at a JSON Pointer as trimmed text.
std::optional<std::string> json_text_at(const nlohmann::json& value, std::string_view pointer);

// Bytes as UTF-8, each maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Unicode character classes used by the text rules.
bool is_white_space(char32_t c);
bool is_control(char32_t c);
bool is_invisible(char32_t c);
// A letter or a digit in any script: the Alphabetic property, or a numeric general category.
bool is_alphanumeric(char32_t c);

// Full Unicode lower-case mapping, language-neutral (final sigma included); ill-formed bytes become
// U+FFFD. Plain ASCII skips the round trip through UTF-16.
std::string lower_text(std::string_view text);

// ASCII letters lower-cased, every other byte kept: for names that are ASCII by rule (schemes, host
// and header names, digests), which must not go through the Unicode mapping.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Equal once ASCII letters are lower-cased on both sides.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether every byte is a hexadecimal digit (true for the empty text).
bool is_hex_digits(std::string_view text);

// Trims Unicode white space from both ends.
std::string_view trim_white_space(std::string_view text);

// The parts with `separator` between each two.
std::string join_strings(const std::vector<std::string>& parts, std::string_view separator);

// The words of a text: the pieces between runs of Unicode white space, empty pieces skipped.
// Taken one at a time; each word is a view into the text.
struct Words {
  std::string_view rest;
  // The next word; none once the words are used up.
  std::optional<std::string_view> next();
};

// Every word of the text, in order.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace quorvane::core
