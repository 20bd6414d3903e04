#include "core/cache_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/atomic_file.h"
#include "core/cache_file.h"
#include "core/owned_folder.h"
#include "core/settings.h"
#include "core/unix_time.h"

namespace quorvane::core {

namespace {

// Lists through its own duplicate of the descriptor: closedir closes what fdopendir was given.
std::vector<CacheFile> list_open_folder(const FolderHandle& handle, const std::filesystem::path& folder) {
  std::vector<CacheFile> files;
  const int listing_fd = ::fcntl(handle.fd(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return files;
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return files;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(handle.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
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

// Removes the temporary files of writes that never finished, leaving the files that remain. Only
// regular files were listed, so a link by such a name is never touched; a young one may still be
// written by another process and stays.
void remove_stale_temp_files(const FolderHandle& handle, std::vector<CacheFile>& files, std::int64_t now) {
  std::erase_if(files, [&](const CacheFile& file) {
    const std::string name = file.path.filename().string();
    if (!is_temp_file_name(name) || file.modified.seconds >= now - stale_temp_seconds) return false;
    return ::unlinkat(handle.fd(), name.c_str(), 0) == 0;
  });
}

}  // namespace

std::vector<CacheFile> list_cache_dir(const std::filesystem::path& folder) {
  auto handle = open_owned_folder(folder, false);
  if (!handle) return {};
  return list_open_folder(handle.value(), folder);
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
  // A file larger than the whole budget can never stay, so it goes before anything older that
  // would fit: a new oversized catalogue must not take every small entry with it.
  std::stable_partition(files.begin(), files.end(), [budget](const CacheFile& file) { return file.size > budget; });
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
  // Each sub-folder is opened once, and every file is deleted relative to the folder it was listed
  // in: a sub-folder replaced by a link after the listing cannot redirect a deletion.
  std::vector<CacheFile> files;
  std::vector<std::pair<std::filesystem::path, FolderHandle>> folders;
  const std::int64_t now = unix_seconds_now();
  for (CacheKind kind : cache_kinds) {
    const std::filesystem::path folder = cache_folder / cache_folder_name(kind);
    auto handle = open_owned_folder(folder, false);
    if (!handle) continue;
    auto listed = list_open_folder(handle.value(), folder);
    remove_stale_temp_files(handle.value(), listed, now);
    files.insert(files.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    folders.emplace_back(folder, std::move(handle).value());
  }
  trim_cache_files(std::move(files), settings().cache_budget.value_or(default_cache_budget), max_cache_files,
                   [&](const std::filesystem::path& path) {
                     for (const auto& [folder, handle] : folders) {
                       if (path.parent_path() != folder) continue;
                       return ::unlinkat(handle.fd(), path.filename().c_str(), 0) == 0;
                     }
                     return false;
                   });
}

}  // namespace quorvane::core
