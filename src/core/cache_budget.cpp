#include "core/cache_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/cache_file.h"
#include "core/settings.h"

namespace quorvane::core {

std::vector<CacheFile> list_cache_dir(const std::filesystem::path& folder) {
  std::vector<CacheFile> files;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return files;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    files.push_back(CacheFile{
        folder / entry->d_name,
        FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)},
        static_cast<std::uint64_t>(info.st_size),
    });
  }
  ::closedir(dir);
  return files;
}

std::vector<CacheFile> list_cache_files(const std::filesystem::path& cache_folder) {
  std::vector<CacheFile> files;
  for (CacheKind kind : cache_kinds) {
    auto listed = list_cache_dir(cache_folder / cache_folder_name(kind));
    files.insert(files.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  return files;
}

void trim_cache_files(std::vector<CacheFile> files, std::uint64_t budget, std::size_t max_files,
                      const std::function<bool(const std::filesystem::path&)>& remove) {
  // Stable, so files of one time keep the listing order: queries, catalogs, outages.
  std::stable_sort(files.begin(), files.end(),
                   [](const CacheFile& a, const CacheFile& b) { return a.modified < b.modified; });
  std::uint64_t total = 0;
  for (const auto& file : files) total = total > UINT64_MAX - file.size ? UINT64_MAX : total + file.size;
  std::size_t count = files.size();
  for (const auto& file : files) {
    if (total <= budget && count <= max_files) return;
    if (!remove(file.path)) continue;
    total = file.size > total ? 0 : total - file.size;
    --count;
  }
}

void enforce_cache_budget(const std::filesystem::path& cache_folder) {
  trim_cache_files(list_cache_files(cache_folder), settings().cache_budget.value_or(default_cache_budget),
                   max_cache_files, [](const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; });
}

}  // namespace quorvane::core
