#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvane::core {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The whole file when it is valid UTF-8 text, else nothing.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// A file's bytes, mapped read-only from the page cache rather than copied: entries run to tens of
// megabytes and are read on every search, and fresh memory costs a fault per page on first touch.
class FileBytes {
 public:
  FileBytes() = default;
  // Takes over a mapping of `size` bytes made with mmap.
  FileBytes(void* mapping, std::size_t size) : data_(static_cast<const char*>(mapping)), size_(size) {}
  FileBytes(FileBytes&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();
  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Why read_own_file_at read nothing.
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

}  // namespace quorvane::core
