#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quorvane::core {

// An open folder descriptor, closed with its holder. Files are created, listed and removed relative
// to it, so that a folder swapped for a link after it was opened is never followed.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder, when it is a real directory of the user's own: its last step is never followed as a
// symbolic link, and a folder someone else owns is refused, since what the program deletes and
// writes there is meant to be its own. With `create`, a missing folder is made (mode 0700) with its
// missing parents. The failure text says why the folder was refused.
Result<FolderHandle, std::string> open_owned_folder(const std::filesystem::path& folder, bool create);

}  // namespace quorvane::core
