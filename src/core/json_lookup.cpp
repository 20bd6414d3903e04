/*
 * Finds values in parsed JSON by JSON Pointer and reads them as unsigned counts. json_at walks the
 * pointer one reference token at a time from the root, stepping into object members or array
 * elements. json_u64 finds a value with json_at and converts it by its JSON type: unsigned numbers
 * as they are, negative integers refused, floats through from_double, and strings through
 * text_to_u64. text_to_u64 tries exact whole digits first and falls back to a full decimal parse.
 */
#include "core/json_lookup.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/text.h"

namespace quorvane::core {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// 2^64: every double at or above it saturates.
constexpr double two_to_the_64 = 18446744073709551616.0;

// One reference token with ~1 and ~0 decoded.
std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    // A tilde before any other byte is kept as written, so "~2" passes through as two bytes.
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

std::optional<std::size_t> array_index(std::string_view token) {
  // Leading zeros are refused, so "01" finds nothing while "0" is index 0; a sign or "-" fails in
  // from_chars.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

std::optional<std::uint64_t> from_double(double number) {
  // u64_max rounds up to 2^64 as a double, so the test uses 2^64 itself; the cast then only sees
  // values that fit, truncated toward zero (3.9 gives 3).
  if (std::isnan(number) || number < 0.0) return std::nullopt;  // minus zero is not below zero
  if (number >= two_to_the_64) return u64_max;
  return static_cast<std::uint64_t>(number);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point text: an optional sign, digits with an optional fraction (at least one
// digit in all), an optional exponent; or the words for infinity and not-a-number, which are never
// a count.
std::optional<std::uint64_t> decimal_text_to_u64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars would accept these words, so they are refused before it.
  if (equal_ignoring_ascii_case(text, "inf") || equal_ignoring_ascii_case(text, "infinity") ||
      equal_ignoring_ascii_case(text, "nan")) {
    return std::nullopt;
  }
  std::size_t i = 0;
  std::size_t integer_digits = 0, significant_integer_digits = 0, fraction_digits = 0, fraction_zeros = 0;
  bool fraction_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    ++integer_digits;
    // Leading zeros are not significant: "00120" counts 3.
    if (significant_integer_digits > 0 || text[i] != '0') ++significant_integer_digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      ++fraction_digits;
      if (text[i] != '0') fraction_nonzero = true;
      // Counts the zeros before the first nonzero fraction digit: ".0012" counts 2.
      if (!fraction_nonzero) ++fraction_zeros;
    }
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    const std::size_t start = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Stops growing near 100000 so a long exponent cannot overflow; such an exponent is out of
      // double range anyway.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: too large is infinite (no count); too small is zero.
    const bool zero = significant_integer_digits == 0 && !fraction_nonzero;
    // The decimal position of the leading digit: "5e-400" gives 1 − 400 = −399 and so 0; "1e400"
    // gives 401 and so no count; "0.001e-400" gives −400 − 2.
    const long long magnitude = significant_integer_digits > 0
                                    ? exponent + static_cast<long long>(significant_integer_digits)
                                    : exponent - static_cast<long long>(fraction_zeros);
    if (zero || magnitude <= 0) return std::uint64_t{0};
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The sign was removed before parsing, so it is checked here: "-0.0" gives 0, "-1" gives none.
  if (negative && number != 0.0) return std::nullopt;
  return from_double(number);
}

std::optional<std::uint64_t> text_to_u64(std::string_view raw) {
  const std::string_view text = trim_white_space(raw);
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // Plain digits are read exactly, which a double could not do for "18446744073709551615"; a value
  // past the 64-bit range fails here and saturates through the decimal path.
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
  }
  return decimal_text_to_u64(text);
}

}  // namespace

const nlohmann::json* json_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* current = &value;
  // An empty pointer names the whole document.
  if (pointer.empty()) return current;
  if (pointer[0] != '/') return nullptr;
  pointer.remove_prefix(1);
  while (true) {
    const std::size_t slash = pointer.find('/');
    const std::string_view raw = pointer.substr(0, slash);
    if (current->is_object()) {
      // Only member names are unescaped; array tokens must be plain digits.
      const auto it = current->find(unescape_token(raw));
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      const auto index = array_index(raw);
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
    } else {
      return nullptr;
    }
    // The last token has no slash after it, so the value reached is the answer.
    if (slash == std::string_view::npos) return current;
    pointer.remove_prefix(slash + 1);
  }
}

std::optional<std::uint64_t> json_u64(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = json_at(value, pointer);
  if (found == nullptr) return std::nullopt;
  switch (found->type()) {
    case nlohmann::json::value_t::number_unsigned:
      return found->get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t number = found->get<std::int64_t>();
      // A negative integer is no count, while a negative float is refused by from_double.
      if (number < 0) return std::nullopt;
      return static_cast<std::uint64_t>(number);
    }
    case nlohmann::json::value_t::number_float:
      return from_double(found->get<double>());
    case nlohmann::json::value_t::string:
      return text_to_u64(found->get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

}  // namespace quorvane::core
