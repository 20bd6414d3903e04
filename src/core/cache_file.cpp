#include "core/cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "build_config.h"
#include "core/atomic_file.h"
#include "core/owned_folder.h"

namespace quorvane::core {

namespace {

Result<FolderHandle, std::string> open_cache_folder(const std::filesystem::path& cache_folder, CacheKind kind,
                                                    bool create) {
  return open_owned_folder(cache_folder / cache_folder_name(kind), create);
}

// The cache's own escaping, kept byte-exact: only the quote, the backslash and the bytes below 0x20
// are escaped; everything else, 0x7F and multi-byte characters included, is copied.
void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out.push_back('"');
}

void append_number(std::string& out, std::uint64_t number) {
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

void append_key(std::string& out, std::string_view key) {
  out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}

void append_text_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  append_key(out, key);
  append_string(out, *value);
}

void append_number_field(std::string& out, std::string_view key, std::optional<std::uint64_t> value) {
  if (!value) return;
  append_key(out, key);
  append_number(out, *value);
}

void append_dataset(std::string& out, const Dataset& dataset) {
  out += "{\"title\":";
  append_string(out, dataset.title);
  out += ",\"url\":";
  append_string(out, dataset.url);
  append_text_field(out, "description", dataset.description);
  append_text_field(out, "publisher", dataset.publisher);
  append_text_field(out, "doi", dataset.doi);
  append_text_field(out, "license", dataset.license);
  append_text_field(out, "updated", dataset.updated);
  append_number_field(out, "size_bytes", dataset.size_bytes);
  append_number_field(out, "popularity", dataset.popularity);
  if (!dataset.aliases.empty()) {
    append_key(out, "aliases");
    out.push_back('[');
    for (std::size_t i = 0; i < dataset.aliases.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_string(out, dataset.aliases[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

std::string envelope_start(std::uint64_t stored) {
  std::string out = "{\"stored\":";
  append_number(out, stored);
  out += ",\"version\":";
  append_string(out, build::version);
  out += ",\"value\":";
  return out;
}

}  // namespace

std::string_view cache_folder_name(CacheKind kind) {
  switch (kind) {
    case CacheKind::Queries: return "queries";
    case CacheKind::Catalogs: return "catalogs";
    case CacheKind::Outages: return "outages";
  }
  return "queries";
}

bool is_current_version(const Entry& entry) { return entry.version == build::version; }

std::filesystem::path cache_path(const std::filesystem::path& cache_folder, CacheKind kind,
                                 std::string_view name) {
  std::string file(name);
  file += ".json";
  return cache_folder / cache_folder_name(kind) / file;
}

std::optional<std::string> cache_folder_problem(const std::filesystem::path& cache_folder, CacheKind kind) {
  auto handle = open_cache_folder(cache_folder, kind, false);
  if (handle) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(cache_folder / cache_folder_name(kind), ec))) {
    return std::nullopt;
  }
  return std::move(handle).error();
}

std::string entry_text(std::uint64_t stored, std::span<const Dataset> datasets) {
  std::string out = envelope_start(stored);
  out.push_back('[');
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_dataset(out, datasets[i]);
  }
  out += "]}";
  return out;
}

std::string outage_marker_text(std::uint64_t stored) { return envelope_start(stored) + "null}"; }

namespace {

void store_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                 std::string_view text) {
  auto handle = open_cache_folder(cache_folder, kind, true);
  if (!handle) return;
  std::string file(name);
  file += ".json";
  (void)write_file_atomically_in(handle.value(), cache_folder / cache_folder_name(kind), file, text);
}

}  // namespace

void write_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                       std::uint64_t stored, std::span<const Dataset> datasets) {
  store_entry(cache_folder, kind, name, entry_text(stored, datasets));
}

void write_outage_marker(const std::filesystem::path& cache_folder, std::string_view source_id,
                         std::uint64_t stored) {
  store_entry(cache_folder, CacheKind::Outages, source_id, outage_marker_text(stored));
}

void remove_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name) {
  auto handle = open_cache_folder(cache_folder, kind, false);
  if (!handle) return;
  std::string file(name);
  file += ".json";
  ::unlinkat(handle.value().fd(), file.c_str(), 0);
}

}  // namespace quorvane::core
