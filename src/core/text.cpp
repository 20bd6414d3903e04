#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "build_config.h"
#include "core/utf8.h"

namespace quorvane::core {
namespace {

constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

// One character of possibly ill-formed text: an ill-formed subpart reads as U+FFFD that is not
// `valid`, so that a U+FFFD written as itself can be told from one that stands for bad bytes.
struct Decoded {
  char32_t c;
  std::size_t length;
  bool valid;
};

Decoded decode_utf8_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  const char32_t c = next_scalar(text, end);
  const std::size_t length = end - at;
  return {c, length, c != replacement_character || text.substr(at, length) == replacement_bytes};
}

bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

bool is_printable_ascii(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

// The bytes that stand for a decoded character in the output: its own when well-formed.
std::string_view bytes_of(std::string_view text, std::size_t at, const Decoded& d) {
  return d.valid ? text.substr(at, d.length) : replacement_bytes;
}

// Writes a plain line: every run of white space becomes one space, and none is written at either
// end. A pending space is only written once a visible character follows it.
class CollapsingWriter {
 public:
  explicit CollapsingWriter(std::string& out) : out_(out) {}

  void space() { pending_space_ = !out_.empty(); }

  void character(char32_t c, std::string_view bytes) {
    if (is_white_space(c)) {
      space();
      return;
    }
    write_pending_space();
    out_.append(bytes);
  }

  // A decoded reference, encoded straight into the output.
  void character(char32_t c) {
    if (is_white_space(c)) {
      space();
      return;
    }
    write_pending_space();
    append_utf8(out_, c);
  }

 private:
  void write_pending_space() {
    if (pending_space_) {
      out_.push_back(' ');
      pending_space_ = false;
    }
  }

  std::string& out_;
  bool pending_space_ = false;
};

// Keeps the text as it is, only with tags and controls already turned into spaces, so that the
// references can be decoded in a second reading.
class PlainWriter {
 public:
  explicit PlainWriter(std::string& out) : out_(out) {}
  void space() { out_.push_back(' '); }
  void character(char32_t, std::string_view bytes) { out_.append(bytes); }

 private:
  std::string& out_;
};

// Drops tags and invisible characters and turns controls and closed tags into spaces.
template <class Writer>
void strip_markup(std::string_view text, Writer& writer) {
  bool in_tag = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_utf8_at(text, i);
    if (in_tag) {
      if (d.c == '>') {
        in_tag = false;
        writer.space();
      }
    } else if (is_control(d.c)) {
      writer.space();
    } else if (is_invisible(d.c)) {
      // dropped without a trace: a zero-width mark inside a word must not split it
    } else if (d.c == '<' && i + 1 < text.size()) {
      const Decoded next = decode_utf8_at(text, i + 1);
      if (next.valid && (next.c == '!' || next.c == '/' || is_alphabetic(next.c))) {
        in_tag = true;
        i += 1 + next.length;
        continue;
      }
      writer.character('<', "<");
    } else {
      writer.character(d.c, bytes_of(text, i, d));
    }
    i += d.length;
  }
}

struct NamedReference {
  std::string_view name;
  char32_t c;
};

constexpr std::array<NamedReference, 14> named_references{{
    {"lt", U'<'},
    {"gt", U'>'},
    {"amp", U'&'},
    {"quot", U'"'},
    {"apos", U'\''},
    {"nbsp", U' '},
    {"rarr", U'\u2192'},
    {"lsquo", U'\u2018'},
    {"rsquo", U'\u2019'},
    {"ldquo", U'\u201C'},
    {"rdquo", U'\u201D'},
    {"ndash", U'\u2013'},
    {"mdash", U'\u2014'},
    {"hellip", U'\u2026'},
}};

int digit_value(char ch, bool hex) {
  if (hex) return hex_value(ch);
  return ch >= '0' && ch <= '9' ? ch - '0' : -1;
}

std::optional<char32_t> numeric_reference(std::string_view name) {
  // name starts with "#" and has at least two bytes
  std::size_t i = 1;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  if (hex) ++i;
  if (i < name.size() && name[i] == '+') ++i;
  if (i == name.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < name.size(); ++i) {
    const int digit = digit_value(name[i], hex);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  const auto c = static_cast<char32_t>(value);
  // Only characters that could have been written as themselves: no controls, no surrogates and
  // nothing invisible may be smuggled in through a reference.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_invisible(c)) return std::nullopt;
  return c;
}

// The character of the reference that starts with the "&" at `at`, and the reference's length.
std::optional<char32_t> reference_at(std::string_view text, std::size_t at, std::size_t& length) {
  // A name has one to eight bytes: the ";" lies within the nine bytes after the "&".
  std::size_t semicolon = 0;
  for (std::size_t k = 1; k <= 9 && at + k < text.size(); ++k) {
    if (text[at + k] == ';') {
      semicolon = k;
      break;
    }
  }
  if (semicolon < 2) return std::nullopt;
  const std::string_view name = text.substr(at + 1, semicolon - 1);
  length = semicolon + 1;
  for (const auto& ref : named_references) {
    if (ref.name == name) return ref.c;
  }
  if (name[0] == '#' && name.size() >= 2) return numeric_reference(name);
  return std::nullopt;
}

// Decoded characters go straight to the output and are never read again, so "&amp;lt;" stays
// "&lt;" and "&lt;b&gt;" stays the text "<b>".
void decode_references(std::string_view text, CollapsingWriter& writer) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      std::size_t length = 0;
      if (const auto c = reference_at(text, i, length)) {
        writer.character(*c);
        i += length;
        continue;
      }
      writer.character('&', "&");
      ++i;
      continue;
    }
    const Decoded d = decode_utf8_at(text, i);
    writer.character(d.c, bytes_of(text, i, d));
    i += d.length;
  }
}

bool is_quick_clean(std::string_view text) {
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  char previous = '\0';
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (!is_printable_ascii(b) || ch == '&' || ch == '<') return false;
    if (ch == ' ' && previous == ' ') return false;
    previous = ch;
  }
  return true;
}

bool is_plain_ascii(std::string_view text) {
  for (const char ch : text) {
    if (!is_printable_ascii(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

bool is_ascii_digits(std::string_view text) {
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// The start of the last character, as a left-to-right reading would find it. Every byte that is
// not a continuation byte starts a character of its own, so the last such byte among the final
// four is where that reading last started, unless stray continuation bytes follow the character
// that starts there.
std::size_t last_character_start(std::string_view text) {
  std::size_t start = text.size() - 1;
  const std::size_t floor = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > floor && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  if (is_continuation(static_cast<unsigned char>(text[start]))) return text.size() - 1;
  const Decoded d = decode_utf8_at(text, start);
  return start + d.length == text.size() ? start : text.size() - 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode_utf8_at(bytes, i);
    if (!d.valid) break;
    i += d.length;
  }
  std::string out(bytes.substr(0, i));
  if (i == bytes.size()) return out;
  out.reserve(bytes.size() + 2);
  while (i < bytes.size()) {
    const Decoded d = decode_utf8_at(bytes, i);
    out.append(bytes_of(bytes, i, d));
    i += d.length;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : decode_utf8_at(text, i).length;
  }
  return count;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_invisible(char32_t c) {
  switch (c) {
    case 0x00AD:
    case 0x061C:
    case 0x180E:
    case 0x200B:
    case 0x200E:
    case 0x200F:
    case 0xFEFF:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F);
  }
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  constexpr std::uint32_t numeric = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  const auto uc = static_cast<UChar32>(c);
  return u_hasBinaryProperty(uc, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(uc) & numeric) != 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_utf8_at(text, 0);
    if (!d.valid || !is_white_space(d.c)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t start = last_character_start(text);
    const Decoded d = decode_utf8_at(text, start);
    if (!d.valid || !is_white_space(d.c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::optional<std::string_view> Words::next() {
  std::size_t start = 0;
  for (std::size_t at = 0; start < rest.size(); start = at) {
    if (!is_white_space(next_scalar(rest, at))) break;
  }
  if (start >= rest.size()) {
    rest = {};
    return std::nullopt;
  }
  std::size_t end = start;
  for (std::size_t at = start; end < rest.size(); end = at) {
    if (is_white_space(next_scalar(rest, at))) break;
  }
  const std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  Words scan{text};
  while (auto word = scan.next()) words.push_back(*word);
  return words;
}

std::string clean_text(std::string_view text) {
  if (is_quick_clean(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  CollapsingWriter collapsing(out);
  if (text.find('&') == std::string_view::npos) {
    strip_markup(text, collapsing);
    return out;
  }
  std::string plain;
  plain.reserve(text.size());
  PlainWriter writer(plain);
  strip_markup(text, writer);
  decode_references(plain, collapsing);
  return out;
}

std::optional<std::string> clip_text(std::string_view text, std::size_t limit) {
  return clip_cleaned_text(clean_text(text), limit);
}

std::optional<std::string> clip_cleaned_text(std::string cleaned, std::size_t limit) {
  if (cleaned.empty()) return std::nullopt;
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < cleaned.size() && chars < limit) {
    end += decode_utf8_at(cleaned, end).length;
    ++chars;
  }
  if (end == cleaned.size()) return cleaned;
  // Only the kept characters are looked at: a word that ends exactly at the limit goes as well.
  std::string_view kept = std::string_view(cleaned).substr(0, end);
  if (const auto space = kept.rfind(' '); space != std::string_view::npos) kept = kept.substr(0, space);
  while (!kept.empty() && (kept.back() == ':' || kept.back() == ';' || kept.back() == ',' || kept.back() == '.')) {
    kept.remove_suffix(1);
  }
  std::string clipped;
  clipped.reserve(kept.size() + 3);
  clipped.append(kept);
  clipped.append("...");
  return clipped;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < n; ++chars) {
    end += decode_utf8_at(text, end).length;
  }
  return utf8_lossy(text.substr(0, end));
}

std::string strip_invisible(std::string_view text) {
  if (is_plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_utf8_at(text, i);
    if (is_control(d.c)) {
      out.push_back(' ');
    } else if (!is_invisible(d.c)) {
      out.append(bytes_of(text, i, d));
    }
    i += d.length;
  }
  return out;
}

std::string clean_message(std::string message) {
  if (is_plain_ascii(message)) return message;
  return strip_invisible(message);
}

std::optional<std::string> read_date(std::string_view t) {
  if (t.size() >= 10 && is_ascii_digits(t.substr(0, 4)) && t[4] == '-' && is_ascii_digits(t.substr(5, 2)) &&
      t[7] == '-' && is_ascii_digits(t.substr(8, 2))) {
    return std::string(t.substr(0, 10));
  }
  if (t.size() == 8 && is_ascii_digits(t)) {
    std::string date;
    date.reserve(10);
    date.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-").append(t.substr(6, 2));
    return date;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_date(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (auto date = read_date(*text)) return date;
  return utf8_lossy(*text);
}

std::string lower_text(std::string_view text) {
  std::string lower;
  if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    return ascii_lower(text);
  }
  const std::string valid = utf8_lossy(text);
  icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower) ch = ascii_lower(ch);
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return hex_value(ch) >= 0; });
}

std::string_view doi_link_marker() {
  static const std::string marker = [] {
    std::string_view resolver = build::doi_resolver;
    if (const auto scheme = resolver.find("://"); scheme != std::string_view::npos) resolver.remove_prefix(scheme + 3);
    return lower_text(resolver.substr(0, resolver.find('/'))) + "/";
  }();
  return marker;
}

namespace {

// The DOI in lower-cased text: from the first "10." to the next white space, trailing dots and
// slashes dropped, when a registrant code of at least four digits and dots comes before a slash
// that has something after it.
std::optional<std::string_view> doi_in_lowered(std::string_view lower) {
  const std::size_t start = lower.find("10.");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  while (end < lower.size()) {
    const Decoded d = decode_utf8_at(lower, end);
    if (is_white_space(d.c)) break;
    end += d.length;
  }
  std::string_view candidate = lower.substr(start, end - start);
  while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == '/')) {
    candidate.remove_suffix(1);
  }
  const std::size_t slash = candidate.find('/');
  if (slash == std::string_view::npos || slash < 7 || slash + 1 >= candidate.size()) return std::nullopt;
  for (const char ch : candidate.substr(3, slash - 3)) {
    if (ch != '.' && (ch < '0' || ch > '9')) return std::nullopt;
  }
  return candidate;
}

}  // namespace

bool append_doi(std::string_view text, std::string& out) {
  if (is_ascii(text)) {
    // Lower-casing ASCII moves no byte and changes no digit, dot, slash or white space: the DOI is
    // found in the text as it stands, and only its own letters are lowered.
    const auto doi = doi_in_lowered(text);
    if (!doi) return false;
    for (const char ch : *doi) out.push_back(ascii_lower(ch));
    return true;
  }
  // Some characters change length or even become ASCII when lower-cased (the Kelvin sign becomes
  // "k"), so the whole text is mapped before anything is looked for.
  const std::string lower = lower_text(trim_white_space(text));
  const auto doi = doi_in_lowered(lower);
  if (!doi) return false;
  out.append(*doi);
  return true;
}

std::optional<std::string> extract_doi(std::string_view text) {
  std::string doi;
  if (!append_doi(text, doi)) return std::nullopt;
  return doi;
}

std::optional<std::string> json_text_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = nullptr;
  try {
    // The constructor rejects a malformed pointer by throwing; to the caller that is simply a value
    // that is not there.
    const nlohmann::json::json_pointer parsed{std::string(pointer)};
    if (!value.contains(parsed)) return std::nullopt;
    found = &value.at(parsed);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  switch (found->type()) {
    case nlohmann::json::value_t::string: {
      const std::string stripped = strip_invisible(found->get_ref<const std::string&>());
      const std::string_view trimmed = trim_white_space(stripped);
      if (trimmed.empty()) return std::nullopt;
      return std::string(trimmed);
    }
    case nlohmann::json::value_t::number_integer:
      return std::to_string(found->get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(found->get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double number = found->get<double>();
      if (!std::isfinite(number)) return std::nullopt;
      // The writer's own form of a double is the shortest text that reads back to it.
      return found->dump();
    }
    default:
      return std::nullopt;
  }
}

std::string join_strings(const std::vector<std::string>& parts, std::string_view separator) {
  std::size_t size = 0;
  for (const auto& part : parts) size += part.size() + separator.size();
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

}  // namespace quorvane::core
