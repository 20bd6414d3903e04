#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/large_pages.h"
#include "core/result.h"

namespace quorvane::core {

// A file's bytes, read whole into memory of their own. Not a mapping of the file: another program
// that rewrites it in place (a copy onto it, a restore) would take the pages from under the reader,
// and the next touch of one would end the process. Entries run to tens of megabytes, so the room
// for a large one is backed by large pages and filled by one read.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(LargePageBlock block, std::size_t size) : block_(std::move(block)), size_(size) {}
  FileBytes(FileBytes&& other) noexcept : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)) {}
  FileBytes& operator=(FileBytes&& other) noexcept {
    block_ = std::move(other.block_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::string_view view() const {
    return size_ == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(block_.data()), size_);
  }

 private:
  LargePageBlock block_;
  std::size_t size_ = 0;
};

// Why read_own_file_at or read_small_file read nothing.
struct FileRefusal {
  // Nothing by that name: an ordinary absence, not worth a word.
  bool missing = false;
  // Otherwise why the file was left alone, naming it ("<path> is a symbolic link").
  std::string reason;
};

// The file `name` directly inside the open folder, only when it is a regular file of the user's own
// of at most `limit` bytes. A link in its place is not followed and a FIFO or device is never waited
// on, so a file planted there can neither stall the reader nor feed it without end; a file that
// grows while it is read is refused too. `folder` only names the file in the reason.
Result<FileBytes, FileRefusal> read_own_file_at(int folder_fd, const std::filesystem::path& folder,
                                                std::string_view name, std::size_t limit);

// The file at `path`, only when it is a regular file of at most `limit` bytes, whoever owns it. A
// symbolic link is followed, since people link such files from where they keep them; what is found
// at its end is judged as read_own_file_at judges, so a FIFO, a device or a folder is refused without
// a wait or a read, and a file that grows while it is read is refused rather than read past `limit`.
Result<FileBytes, FileRefusal> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace quorvane::core
