#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvane::core {

// A modification time: signed seconds since the Unix epoch plus nanoseconds.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  auto operator<=>(const FileTime&) const = default;
};

// One listed cache file. Fields in declaration order.
struct CacheFile {
  std::filesystem::path path;
  FileTime modified;
  std::uint64_t size = 0;
};

inline constexpr std::uint64_t default_cache_budget = 30'000'000;
inline constexpr std::size_t max_cache_files = 2000;
// How old a leftover temporary file of the atomic write must be before the budget pass removes
// it: a younger one may still be another process's write in progress.
inline constexpr std::int64_t stale_temp_seconds = 3600;

// Every regular file directly inside the folder, in directory order. Links are not followed and
// not listed, nor are sub-folders or entries whose metadata cannot be read. A folder that cannot be
// opened gives nothing, and so does one that is a link or another user's.
std::vector<CacheFile> list_cache_dir(const std::filesystem::path& folder);

// list_cache_dir over "queries", "catalogs" and "outages" of the cache folder, in that order.
std::vector<CacheFile> list_cache_files(const std::filesystem::path& cache_folder);

// Deletes every file larger than `budget` first, then the oldest files until the rest fit in
// `budget` bytes and `max_files` files. A file that cannot be removed still counts, so newer ones go
// in its place. `remove` gives whether the file was deleted.
void trim_cache_files(std::vector<CacheFile> files, std::uint64_t budget, std::size_t max_files,
                      const std::function<bool(const std::filesystem::path&)>& remove);

// Keeps the cache folder within the process's byte budget (30 MB unless set) and 2000 files,
// after removing the temporary files that writes killed midway left behind more than
// stale_temp_seconds ago. Never fails and prints nothing.
void enforce_cache_budget(const std::filesystem::path& cache_folder);

}  // namespace quorvane::core
