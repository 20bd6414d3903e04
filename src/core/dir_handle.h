#pragma once

// A folder held open by descriptor. Names below it resolve inside that very folder, whatever happens
// to its path afterwards, so a folder swapped for a link between a listing and a deletion cannot
// redirect the deletion.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/cache_budget.h"
#include "core/result.h"

namespace quorvane::core {

// One regular file directly inside a folder, with the size and time of its own status (a link is
// never followed).
struct DirFile {
  std::string name;
  FileTime modified;
  std::uint64_t size = 0;
};

class DirHandle {
 public:
  DirHandle() = default;
  ~DirHandle();
  DirHandle(DirHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  // The folder at a path the user chose; links on the way are followed. The error is the errno.
  static Result<DirHandle, int> open(const std::filesystem::path& folder);
  // A folder directly inside this one. A link in its place is refused rather than followed (Linux
  // says ENOTDIR, as for anything else that is not a folder; ELOOP elsewhere).
  Result<DirHandle, int> open_child(std::string_view name) const;

  // The regular files directly inside, in directory order; entries that vanish or cannot be read
  // are left out.
  std::vector<DirFile> regular_files() const;

  // 0 or the errno of unlinking a file directly inside.
  int remove_file(std::string_view name) const;
  // 0 or the errno of removing an empty folder directly inside (ENOTEMPTY when it holds anything).
  int remove_child_folder(std::string_view name) const;

  int fd() const { return fd_; }

 private:
  explicit DirHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvane::core
