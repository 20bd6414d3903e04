/*
 * Opens a folder as a descriptor in two steps: first the parent by its path, then the last name
 * relative to that parent with O_NOFOLLOW, creating either one when asked. The owner is checked
 * with fstat on the descriptor actually opened, so the folder checked and the folder returned are
 * the same. FolderHandle closes its descriptor when it is destroyed and hands it on when moved.
 */
#include "core/owned_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::core {

namespace fs = std::filesystem;

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The self check keeps a self-move from closing the descriptor it is about to keep.
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// Why the name inside `parent_fd` is no folder of ours, from its own metadata (not a link's target).
std::string refusal(int parent_fd, const std::string& name, const fs::path& folder, int open_error) {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link is named as a link; if even that
  // fails, the open's own error is reported.
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return fmt::format("{} is a symbolic link", folder.string());
    if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a directory", folder.string());
  }
  return fmt::format("cannot open {}: {}", folder.string(), std::strerror(open_error));
}

// The folder and its missing parents, private to the user like the folders inside them.
int make_parents(const fs::path& folder) {
  // EEXIST counts as done, since what is there is judged when it is opened. Only ENOENT, a missing
  // parent, leads to making the parent and trying again.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const fs::path parent = folder.parent_path();
  // The root, or a bare name, has no parent left to make.
  if (parent.empty() || parent == folder) return ENOENT;
  if (int err = make_parents(parent); err != 0) return err;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace

Result<FolderHandle, std::string> open_owned_folder(const fs::path& folder, bool create) {
  fs::path parent = folder.parent_path();
  std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") {
    // A path ending in a separator or a dot names the folder above; open that one by its own name.
    return fail(fmt::format("{} names no folder of its own", folder.string()));
  }
  // A bare name such as "cache" lives in the current folder.
  if (parent.empty()) parent = ".";
  FolderHandle above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!above.is_open() && errno == ENOENT && create) {
    if (int err = make_parents(parent); err != 0) {
      return fail(fmt::format("cannot create directory {}: {}", parent.string(), std::strerror(err)));
    }
    above = FolderHandle(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!above.is_open()) {
    // Saved before formatting, which may change errno.
    const int err = errno;
    return fail(fmt::format("cannot open {}: {}", parent.string(), std::strerror(err)));
  }

  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FolderHandle handle(::openat(above.fd(), name.c_str(), flags));
  if (!handle.is_open() && errno == ENOENT && create) {
    // EEXIST here means something made the name after the open failed; opening again then judges
    // what was made.
    if (::mkdirat(above.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(fmt::format("cannot create directory {}: {}", folder.string(), std::strerror(errno)));
    }
    handle = FolderHandle(::openat(above.fd(), name.c_str(), flags));
  }
  if (!handle.is_open()) {
    const int err = errno;
    return fail(refusal(above.fd(), name, folder, err));
  }

  struct stat info {};
  if (::fstat(handle.fd(), &info) != 0) {
    return fail(fmt::format("cannot examine {}: {}", folder.string(), std::strerror(errno)));
  }
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", folder.string()));
  return handle;
}

}  // namespace quorvane::core
