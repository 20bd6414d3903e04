#include "core/dataset.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/json_write.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {
namespace {

// A character that no usable web link holds: a terminal, a shell or a reader would end or split the
// link there.
bool breaks_link(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c); }

bool is_usable_link(std::string_view url) {
  if (url.size() < 4 || url.substr(0, 4) != "http") return false;
  // Links are nearly always ASCII: bytes are tested as they stand until the first that is not.
  std::size_t i = 0;
  for (; i < url.size() && static_cast<unsigned char>(url[i]) < 0x80; ++i) {
    if (breaks_link(static_cast<unsigned char>(url[i]))) return false;
  }
  while (i < url.size()) {
    if (breaks_link(next_scalar(url, i))) return false;
  }
  return true;
}

constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

// Whether some byte of eight ASCII ones is a control (below 0x20, or 0x7F).
constexpr bool has_ascii_control(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t del = word ^ (ones * 0x7F);
  return ((((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & highs) != 0;
}

// Whether the first or last character of a non-empty well-formed text is white space.
bool white_space_at_an_end(std::string_view text) {
  std::size_t at = 0;
  if (is_white_space(next_scalar(text, at))) return true;
  at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return is_white_space(next_scalar(text, at));
}

// Whether the re-checks would leave a text as it is, settled from its bytes: well-formed UTF-8,
// not empty, no control, no invisible character, no white space at either end. Only a few lead
// bytes begin a character to act on, so most text, also most text beyond ASCII, is settled without
// decoding; a text it cannot settle (false) takes the full checks, which decide.
bool plainly_clean(std::string_view text) {
  if (text.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // Exact for the ASCII bytes also when others stand among them: a byte above 0x7F flags neither
      // test, and a borrow only runs on from a byte that is flagged itself.
      if (has_ascii_control(word)) return false;
      const std::uint64_t high = word & 0x8080808080808080ULL;
      if (high == 0) {
        p += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(high) / 8;
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++p;
      continue;
    }
    const std::ptrdiff_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                  : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                 : 0;
    if (length == 0 || end - p < length) return false;
    for (std::ptrdiff_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    const unsigned char second = p[1];
    const unsigned char third = length > 2 ? p[2] : 0;
    // Overlongs, surrogates and what lies past U+10FFFF are the full check's to replace.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
      return false;
    }
    // U+0080..U+009F and U+00AD; U+061C; U+180E; U+200B..U+200F, U+202A..U+202E and U+2060..U+206F;
    // U+FEFF. A few it need not turn away (U+200C, U+200D, U+2065) go the long way too.
    if ((lead == 0xC2 && (second <= 0x9F || second == 0xAD)) || (lead == 0xD8 && second == 0x9C) ||
        (lead == 0xE1 && second == 0xA0 && third == 0x8E) ||
        (lead == 0xE2 && second == 0x80 && ((third >= 0x8B && third <= 0x8F) || (third >= 0xAA && third <= 0xAE))) ||
        (lead == 0xE2 && second == 0x81 && third >= 0xA0 && third <= 0xAF) ||
        (lead == 0xEF && second == 0xBB && third == 0xBF)) {
      return false;
    }
    p += length;
  }
  return !white_space_at_an_end(text);
}

bool needs_sanitizing(std::string_view text) {
  if (plainly_clean(text)) return false;
  if (text.empty()) return true;
  // Records read back from a catalogue are re-checked by the ten thousand and are nearly all clean,
  // mostly ASCII: an ASCII byte is settled as it stands, only the others are decoded.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte <= 0x1F || byte == 0x7F) return true;
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_scalar(text, i);
    if (is_control(c)) return true;
    if (c == replacement_character && text.substr(start, i - start) != replacement_bytes) return true;
    if ((start == 0 || i == text.size()) && is_white_space(c)) return true;
  }
  // The only ASCII white space that is not a control.
  return text.front() == ' ' || text.back() == ' ';
}

// Publishers, licences, dates and aliases come from remote services as they are and reach the
// terminal unchanged, so an escape or a carriage return in them could drive the terminal. Each
// control becomes a space rather than vanishing, so that words a line break separated stay apart;
// the spaces this leaves at the ends are trimmed. A text left empty is no value at all.
std::optional<std::string> sanitized(std::string text) {
  if (!needs_sanitizing(text)) return text;
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    if (is_control(c)) {
      spaced.push_back(' ');
    } else {
      append_utf8(spaced, c);
    }
  }
  const std::string_view trimmed = trim_white_space(spaced);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void sanitize(std::optional<std::string>& field) {
  if (field) field = sanitized(std::move(*field));
}

bool has_invisible(std::string_view text) {
  // Every invisible character lies above U+00A0: ASCII text, nearly every stored text, holds none.
  if (is_ascii(text) || plainly_clean(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    if (is_invisible(next_scalar(text, i))) return true;
  }
  return false;
}

// Drops invisible characters; with `collapse`, the white space runs left behind become one space,
// as clean_text leaves a title.
std::string without_invisible(std::string text, bool collapse) {
  if (!has_invisible(text)) return text;
  std::string kept;
  kept.reserve(text.size());
  bool after_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    if (is_invisible(c)) continue;
    const bool space = collapse && is_white_space(c);
    if (space && after_space) continue;
    after_space = space;
    if (space) {
      kept.push_back(' ');
    } else {
      append_utf8(kept, c);
    }
  }
  return kept;
}

void drop_invisible(std::optional<std::string>& field) {
  if (field) field = without_invisible(std::move(*field), false);
}

}  // namespace

Dataset new_dataset(std::string_view title, std::string_view url) {
  Dataset dataset;
  dataset.title = clean_text(title);
  // Only the ends are trimmed; a link with anything unusable inside is refused later, not repaired.
  dataset.url = utf8_lossy(trim_white_space(url));
  return dataset;
}

Dataset set_description(Dataset dataset, std::optional<std::string> text) {
  dataset.description = text ? clip_text(*text, description_limit) : std::nullopt;
  return dataset;
}

std::optional<Dataset> finish_dataset(Dataset dataset) {
  if (dataset.title.empty() || !is_usable_link(dataset.url)) return std::nullopt;
  // Titles from new_dataset are already clean; one read back from a cache file someone edited may
  // not be, and it must not reach the terminal with controls in it either.
  auto title = sanitized(std::move(dataset.title));
  if (!title) return std::nullopt;
  dataset.title = std::move(*title);
  sanitize(dataset.description);
  sanitize(dataset.publisher);
  sanitize(dataset.doi);
  sanitize(dataset.license);
  sanitize(dataset.updated);
  // An empty alias would be an identity key that every other empty alias matches.
  std::size_t kept = 0;
  for (auto& alias : dataset.aliases) {
    if (auto clean = sanitized(std::move(alias))) dataset.aliases[kept++] = std::move(*clean);
  }
  dataset.aliases.resize(kept);
  return dataset;
}

std::optional<Dataset> recheck_stored_dataset(Dataset dataset) {
  // Nearly every stored record is one the checks below would leave as it is: its link is then all
  // that is left to judge, and each text is read once.
  const auto clean = [](const std::optional<std::string>& text) { return !text || plainly_clean(*text); };
  if (plainly_clean(dataset.title) && clean(dataset.description) && clean(dataset.publisher) && clean(dataset.doi) &&
      clean(dataset.license) && clean(dataset.updated) &&
      std::all_of(dataset.aliases.begin(), dataset.aliases.end(), plainly_clean)) {
    if (has_invisible(dataset.url) || !is_usable_link(dataset.url)) return std::nullopt;
    return dataset;
  }
  if (has_invisible(dataset.url)) return std::nullopt;
  dataset.title = without_invisible(std::move(dataset.title), true);
  drop_invisible(dataset.description);
  drop_invisible(dataset.publisher);
  drop_invisible(dataset.doi);
  drop_invisible(dataset.license);
  drop_invisible(dataset.updated);
  for (auto& alias : dataset.aliases) alias = without_invisible(std::move(alias), false);
  return finish_dataset(std::move(dataset));
}

void write_dataset_members(JsonWriter& json, const Dataset& dataset) {
  const auto text = [&json](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    json.key(key);
    json.string(*value);
  };
  const auto number = [&json](std::string_view key, std::optional<std::uint64_t> value) {
    if (!value) return;
    json.key(key);
    json.number(*value);
  };
  json.key("title");
  json.string(dataset.title);
  json.key("url");
  json.string(dataset.url);
  text("description", dataset.description);
  text("publisher", dataset.publisher);
  text("doi", dataset.doi);
  text("license", dataset.license);
  text("updated", dataset.updated);
  number("size_bytes", dataset.size_bytes);
  number("popularity", dataset.popularity);
  if (dataset.aliases.empty()) return;
  json.key("aliases");
  json.open_array();
  for (const std::string& alias : dataset.aliases) json.string(alias);
  json.close_array();
}

}  // namespace quorvane::core
