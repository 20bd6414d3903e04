#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/result.h"

namespace quorvane::core {

// The cache folder's three sub-folders.
enum class CacheKind : std::uint8_t { Queries = 0, Catalogs = 1, Outages = 2 };

inline constexpr CacheKind cache_kinds[] = {CacheKind::Queries, CacheKind::Catalogs, CacheKind::Outages};

// "queries", "catalogs" or "outages".
std::string_view cache_folder_name(CacheKind kind);

// One cache file. Fields stay in this order: the file is written in it.
struct Entry {
  // Whole seconds since the Unix epoch when the entry was written.
  std::uint64_t stored = 0;
  // The writer's program version. Another version (or none: empty text) makes the entry stale, but
  // the caller may still use it as a fallback.
  std::string version;
  // The stored records; nothing in an outage marker.
  std::optional<std::vector<Dataset>> value;
};

// True when the entry was written by this version of the program.
bool is_current_version(const Entry& entry);

// <cache folder>/<kind's sub-folder>/<name>.json. Only builds the path.
std::filesystem::path cache_path(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name);

// Why the kind's sub-folder cannot serve as cache, or nothing when it can (a missing one can: it
// is made on the first write). The cache never counts, deletes, reads or writes through a
// sub-folder that is a link or not the user's own folder (see open_owned_folder).
std::optional<std::string> cache_folder_problem(const std::filesystem::path& cache_folder, CacheKind kind);

// What keeps this user from holding a cache in the cache folder itself.
struct CacheFolderFault {
  enum class Kind : std::uint8_t { NotAFolder, CannotList, CannotWrite };
  Kind kind = Kind::NotAFolder;
  // The system's reason (an errno) for CannotList and CannotWrite.
  int error = 0;

  // "not a folder", "cannot be listed: Permission denied", "cannot be written: Read-only file system".
  std::string text() const;
};

// The fault of a cache folder that exists (links followed) but is no folder, or one that the
// effective user cannot list or cannot write in. Nothing when it serves, or when nothing is there to
// look at: a missing folder is made on the first write. Only looks; makes and writes nothing.
std::optional<CacheFolderFault> cache_folder_fault(const std::filesystem::path& cache_folder);

// The exact bytes of an entry holding these records, and of an outage marker.
std::string entry_text(std::uint64_t stored, std::span<const Dataset> datasets);
std::string outage_marker_text(std::uint64_t stored);

// Stores an entry; a failure is dropped, since a cache that cannot be written only makes the cache
// ineffective. `stored` is the caller's clock (0 before the epoch).
void write_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                       std::uint64_t stored, std::span<const Dataset> datasets);
// The same for a caller that reports a failure to store: the error names the step and the file,
// with the system's reason as its cause.
Status store_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                         std::uint64_t stored, std::span<const Dataset> datasets);
void write_outage_marker(const std::filesystem::path& cache_folder, std::string_view source_id, std::uint64_t stored);

// Deletes one entry inside its sub-folder; an entry that is not there, or a sub-folder that is not
// the cache's own, is left alone.
void remove_cache_entry(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name);

}  // namespace quorvane::core
