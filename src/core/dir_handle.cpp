/*
 * Implements DirHandle over a POSIX directory descriptor, which it owns and closes, with -1
 * meaning none. open resolves a path; open_child, remove_file and remove_child_folder act on names
 * relative to the held descriptor through openat and unlinkat. regular_files lists through a
 * duplicate descriptor and reads each entry's status relative to the original. Every descriptor
 * opened here carries close-on-exec.
 */
#include "core/dir_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::core {

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Without the self-move check, closing fd_ first would close the very descriptor about to be taken
// over.
DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<DirHandle, int> DirHandle::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return DirHandle(fd);
}

Result<DirHandle, int> DirHandle::open_child(std::string_view name) const {
  // openat needs a NUL-terminated name, which a string_view does not promise, so the name is
  // copied first.
  const std::string child(name);
  const int fd = ::openat(fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return DirHandle(fd);
}

std::vector<DirFile> DirHandle::regular_files() const {
  std::vector<DirFile> files;
  // closedir closes the descriptor fdopendir was given, so the listing reads through a duplicate.
  const int listing_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return files;
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return files;
  }
  // A duplicate shares the read position: start from the top even if this folder was listed before.
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    // The status is read relative to fd_ without following links, so a link to a regular file is
    // not listed; an entry removed after readdir fails here and is skipped.
    if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    files.push_back(DirFile{
        entry->d_name,
        FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)},
        static_cast<std::uint64_t>(info.st_size),
    });
  }
  ::closedir(dir);
  return files;
}

int DirHandle::remove_file(std::string_view name) const {
  const std::string file(name);
  // errno is read straight after the failing call, before anything else can overwrite it.
  return ::unlinkat(fd_, file.c_str(), 0) == 0 ? 0 : errno;
}

int DirHandle::remove_child_folder(std::string_view name) const {
  const std::string child(name);
  return ::unlinkat(fd_, child.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace quorvane::core
