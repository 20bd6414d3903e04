/*
 * Reads the file list of a dataset's JSON-LD node. collect_distributions gathers the values of
 * "distribution" and "distributions", resolving references through the node's graph.
 * read_distribution_file walks that list with a cursor the caller holds: a string becomes a
 * url-only entry, and anything else goes through entry_of, which fills each field through the
 * jsonld helpers. A contentSize given as text is parsed by size_with_units; when it cannot be
 * parsed, the raw text is kept in size_text. The collected pointers point into the node and its
 * graph, so those must outlive them.
 */
#include "core/distribution.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json_lookup.h"
#include "core/text.h"

namespace quorvane::core {

namespace {

// A missing property adds nothing, an array adds each element, and any other value adds itself,
// each resolved through the graph.
void add_values(const DatasetNode& node, const nlohmann::json* property, std::vector<const nlohmann::json*>& out) {
  if (property == nullptr) return;
  if (property->is_array()) {
    for (const auto& item : *property) out.push_back(&resolve_id_ref(node.graph, item));
  } else {
    out.push_back(&resolve_id_ref(node.graph, *property));
  }
}

// The empty JSON pointer reads the value itself; a null value gives none.
std::optional<std::string> text_of(const nlohmann::json* value) {
  return value != nullptr ? json_text_at(*value, "") : std::nullopt;
}

// Only the two algorithms whose digest length can be checked; a malformed sha256 leaves room for md5.
std::optional<std::string> checksum_of(const nlohmann::json& item) {
  // sha256 is tried first; a wrong length or a non-hex digit skips it, so a 63-digit sha256 falls
  // through to md5. The digest is lowercased, e.g. md5 "ABC…" becomes "md5:abc…".
  constexpr std::array<std::pair<std::string_view, std::size_t>, 2> algorithms{{{"sha256", 64}, {"md5", 32}}};
  for (const auto& [algorithm, digits] : algorithms) {
    const auto text = json_text_at(item, "/" + std::string(algorithm));
    if (text && text->size() == digits && is_hex_digits(*text)) {
      return fmt::format("{}:{}", algorithm, ascii_lower(*text));
    }
  }
  return std::nullopt;
}

// Order of preference: the first text of contentUrl, then url, then @id, but @id only when it
// starts with "http".
std::optional<std::string> address_of(const nlohmann::json& item) {
  if (const nlohmann::json* content = jsonld_get(item, "contentUrl")) {
    if (content->is_array()) {
      for (const auto& element : *content) {
        if (auto text = json_text_at(element, "")) return text;
      }
    } else if (auto text = json_text_at(*content, "")) {
      return text;
    }
  }
  if (auto text = text_of(jsonld_get(item, "url"))) return text;
  // find is only valid on an object; otherwise end() stands in, so the check below fails.
  const auto id = item.is_object() ? item.find("@id") : item.end();
  if (item.is_object() && id != item.end()) {
    if (auto text = json_text_at(*id, ""); text && text->starts_with("http")) return text;
  }
  return std::nullopt;
}

std::optional<std::string> format_of(const DatasetNode& node, const nlohmann::json& item) {
  // encodingFormat wins whenever it is present, even if it yields no text; fileFormat is read only
  // in its absence.
  if (const nlohmann::json* encoding = jsonld_get(item, "encodingFormat")) return jsonld_text(node, encoding);
  return jsonld_text(node, jsonld_get(item, "fileFormat"));
}

FileEntry entry_of(const DatasetNode& node, const nlohmann::json& item) {
  FileEntry entry;
  if (const nlohmann::json* size = jsonld_get(item, "contentSize")) {
    entry.size_bytes = json_u64(*size, "");
    if (!entry.size_bytes) {
      entry.size_text = json_text_at(*size, "");
      if (entry.size_text) {
        // E.g. "1.5 GB" gives 1500000000 and size_text is cleared, so at most one of the two size
        // fields is set.
        entry.size_bytes = size_with_units(*entry.size_text);
        if (entry.size_bytes) entry.size_text.reset();
      }
    }
  }
  entry.name = text_of(jsonld_get(item, "name"));
  entry.format = format_of(node, item);
  entry.checksum = checksum_of(item);
  entry.url = address_of(item);
  entry.includes = jsonld_text(node, jsonld_get(item, "includes"));
  return entry;
}

// An object that yields none of these fields is passed over by read_distribution_file.
bool has_any_field(const FileEntry& entry) {
  return entry.size_bytes || entry.name || entry.format || entry.size_text || entry.checksum || entry.url ||
         entry.includes;
}

struct Unit {
  std::string_view name;
  std::uint64_t multiplier;
};

// Compared with the lowercased, trimmed unit, so "KiB" and "kib" both match.
constexpr std::array<Unit, 12> size_units{{
    {"b", 1},
    {"bytes", 1},
    {"kb", 1000},
    {"mb", 1000000},
    {"gb", 1000000000},
    {"tb", 1000000000000},
    {"pb", 1000000000000000},
    {"kib", std::uint64_t{1} << 10},
    {"mib", std::uint64_t{1} << 20},
    {"gib", std::uint64_t{1} << 30},
    {"tib", std::uint64_t{1} << 40},
    {"pib", std::uint64_t{1} << 50},
}};

}  // namespace

std::vector<const nlohmann::json*> collect_distributions(const DatasetNode& node) {
  std::vector<const nlohmann::json*> values;
  add_values(node, jsonld_get(node.node, "distribution"), values);
  add_values(node, jsonld_get(node.node, "distributions"), values);
  return values;
}

std::optional<FileEntry> read_distribution_file(const DatasetNode& node,
                                                const std::vector<const nlohmann::json*>& values, std::size_t& at) {
  while (at < values.size()) {
    // The cursor moves on before the value is judged, so a returned or skipped value is never read
    // again.
    const nlohmann::json& item = *values[at++];
    if (item.is_string()) {
      if (auto url = json_text_at(item, "")) {
        FileEntry entry;
        entry.url = std::move(url);
        return entry;
      }
      continue;
    }
    FileEntry entry = entry_of(node, item);
    if (has_any_field(entry)) return entry;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> size_with_units(std::string_view text) {
  // E.g. "500MB": the digits end at 3, so the number is "500", the unit is "mb" and the result is
  // 500000000. A bare "10" has no end and gives none.
  const std::size_t number_end = text.find_first_not_of("0123456789.");
  if (number_end == std::string_view::npos) return std::nullopt;
  const std::string_view number_part = text.substr(0, number_end);
  const std::string unit = ascii_lower(trim_white_space(text.substr(number_end)));
  std::optional<std::uint64_t> multiplier;
  for (const Unit& known : size_units) {
    if (known.name == unit) multiplier = known.multiplier;
  }
  // A text such as "kb" has a unit but no digits.
  if (!multiplier || number_part.empty()) return std::nullopt;
  double number = 0;
  const auto [end, ec] = std::from_chars(number_part.data(), number_part.data() + number_part.size(), number);
  // from_chars must consume the whole number part, so "1.2.3 kb" stops at the second dot and gives
  // none.
  if (ec != std::errc() || end != number_part.data() + number_part.size()) return std::nullopt;
  const double bytes = number * static_cast<double>(*multiplier);
  // A large but finite number times a large multiplier can overflow to infinity.
  if (!std::isfinite(bytes) || bytes < 0) return std::nullopt;
  // Fractions round to the nearest byte, e.g. "1.5 kib" gives 1536 and "0.5 b" gives 1.
  const double rounded = std::round(bytes);
  // 2^64 as a double; anything from there up saturates.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace quorvane::core
