#include "core/cache_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "build_config.h"
#include "core/atomic_file.h"
#include "core/json_write.h"
#include "core/owned_folder.h"

namespace quorvane::core {

namespace {

Result<FolderHandle, std::string> open_cache_folder(const std::filesystem::path& cache_folder, CacheKind kind,
                                                    bool create) {
  return open_owned_folder(cache_folder / cache_folder_name(kind), create);
}

// Stored entries are compact and keep every byte of a text as it came, so that what is read back is
// what was written.
constexpr JsonStyle stored_style{};

// The entry's members before its value, leaving the writer at the value.
void open_envelope(JsonWriter& json, std::uint64_t stored) {
  json.open_object();
  json.key("stored");
  json.number(stored);
  json.key("version");
  json.string(build::version);
  json.key("value");
}

}  // namespace

std::string_view cache_folder_name(CacheKind kind) {
  switch (kind) {
    case CacheKind::Queries:
      return "queries";
    case CacheKind::Catalogs:
      return "catalogs";
    case CacheKind::Outages:
      return "outages";
  }
  return "queries";
}

bool is_current_version(const Entry& entry) { return entry.version == build::version; }

std::filesystem::path cache_path(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name) {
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

std::string CacheFolderFault::text() const {
  switch (kind) {
    case Kind::NotAFolder:
      return "not a folder";
    case Kind::CannotList:
      return fmt::format("cannot be listed: {}", std::strerror(error));
    case Kind::CannotWrite:
      return fmt::format("cannot be written: {}", std::strerror(error));
  }
  return "not a folder";
}

std::optional<CacheFolderFault> cache_folder_fault(const std::filesystem::path& cache_folder) {
  struct stat info {};
  if (::stat(cache_folder.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode)) return CacheFolderFault{CacheFolderFault::Kind::NotAFolder, 0};
  // The system's own verdict for the effective user, not a reading of the mode bits: it knows about
  // access lists, read-only mounts and the powers of root.
  if (::faccessat(AT_FDCWD, cache_folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
    return CacheFolderFault{CacheFolderFault::Kind::CannotList, errno};
  }
  if (::faccessat(AT_FDCWD, cache_folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return CacheFolderFault{CacheFolderFault::Kind::CannotWrite, errno};
  }
  return std::nullopt;
}

namespace {

// A stored catalogue is tens of megabytes: its text goes to the file through a buffer of about
// this size, never whole in memory.
constexpr std::size_t entry_piece_bytes = std::size_t{64} << 10;

// The entry's text, handed to `put` in pieces of about entry_piece_bytes (one piece when `put` is
// null: the text is then left in `out`). False once `put` refused a piece.
bool write_entry(std::string& out, std::uint64_t stored, std::span<const Dataset> datasets,
                 const std::function<bool(std::string_view)>* put) {
  JsonWriter json(out, stored_style);
  open_envelope(json, stored);
  json.open_array();
  for (const Dataset& dataset : datasets) {
    json.open_object();
    write_dataset_members(json, dataset);
    json.close_object();
    if (put != nullptr && out.size() >= entry_piece_bytes) {
      if (!(*put)(out)) return false;
      out.clear();
    }
  }
  json.close_array();
  json.close_object();
  return put == nullptr || (*put)(out);
}

}  // namespace

std::string entry_text(std::uint64_t stored, std::span<const Dataset> datasets) {
  std::string out;
  (void)write_entry(out, stored, datasets, nullptr);
  return out;
}

std::string outage_marker_text(std::uint64_t stored) {
  std::string out;
  JsonWriter json(out, stored_style);
  open_envelope(json, stored);
  json.null();
  json.close_object();
  return out;
}

namespace {

Status store_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                   const FileContent& content) {
  std::string file(name);
  file += ".json";
  const std::filesystem::path folder = cache_folder / cache_folder_name(kind);
  auto handle = open_cache_folder(cache_folder, kind, true);
  if (!handle) return fail(Error("cannot write " + (folder / file).string(), {std::move(handle).error()}));
  return write_file_atomically_in(handle.value(), folder, file, content);
}

}  // namespace

Status store_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                         std::uint64_t stored, std::span<const Dataset> datasets) {
  return store_entry(cache_folder, kind, name, [&](const std::function<bool(std::string_view)>& put) {
    std::string piece;
    // Room for a piece and the record that passes it, made once.
    piece.reserve(2 * entry_piece_bytes);
    return write_entry(piece, stored, datasets, &put);
  });
}

void write_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                       std::uint64_t stored, std::span<const Dataset> datasets) {
  (void)store_cache_entry(cache_folder, kind, name, stored, datasets);
}

void write_outage_marker(const std::filesystem::path& cache_folder, std::string_view source_id, std::uint64_t stored) {
  const std::string text = outage_marker_text(stored);
  (void)store_entry(cache_folder, CacheKind::Outages, source_id,
                    [&text](const std::function<bool(std::string_view)>& put) { return put(text); });
}

void remove_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name) {
  auto handle = open_cache_folder(cache_folder, kind, false);
  if (!handle) return;
  std::string file(name);
  file += ".json";
  ::unlinkat(handle.value().fd(), file.c_str(), 0);
}

}  // namespace quorvane::core
