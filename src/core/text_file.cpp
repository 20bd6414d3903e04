#include "core/text_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace quorvane::core {

namespace {

// Closes the descriptor on every way out.
struct OpenFile {
  int fd;
  ~OpenFile() { ::close(fd); }
};

FileRefusal refused(const std::filesystem::path& file, std::string_view why) {
  return FileRefusal{false, fmt::format("{} {}", file.string(), why)};
}

// The file `name` relative to `at_fd`, judged by what was opened; `file` names it in the reason. With
// `own`, as read_own_file_at has it: a link in its place is refused and so is another user's file.
Result<FileBytes, FileRefusal> read_regular_file(int at_fd, const std::string& name, const std::filesystem::path& file,
                                                 std::size_t limit, bool own) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer that may never come.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (own ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::openat(at_fd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return fail(FileRefusal{true, {}});
    if (err == ELOOP && own) return fail(refused(file, "is a symbolic link"));
    return fail(refused(file, fmt::format("cannot be opened: {}", std::strerror(err))));
  }
  const OpenFile open_file{fd};

  // What was opened is judged, not what the name pointed to a moment before.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(refused(file, fmt::format("cannot be examined: {}", std::strerror(errno))));
  if (S_ISDIR(info.st_mode)) return fail(refused(file, "is a directory"));
  if (!S_ISREG(info.st_mode)) return fail(refused(file, "is not a regular file"));
  if (own && info.st_uid != ::geteuid()) return fail(refused(file, "belongs to another user"));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    return fail(refused(file, limit % mebibyte == 0 && limit > 0
                                  ? fmt::format("is larger than {} MiB", limit / mebibyte)
                                  : fmt::format("is larger than {} bytes", limit)));
  }

  if (size == 0) return FileBytes();
  const auto bytes = static_cast<std::size_t>(size);
  LargePageBlock room;
  try {
    room = LargePageBlock(bytes);
  } catch (const std::bad_alloc&) {
    return fail(refused(file, fmt::format("cannot be read: {}", std::strerror(ENOMEM))));
  }
  room.populate();
  auto* into = reinterpret_cast<char*>(room.data());
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(fd, into + got, bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(refused(file, fmt::format("cannot be read: {}", std::strerror(errno))));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file cut short, grown or written to since it was examined is not the one judged: what was
  // read may be half of one version and half of another. (Its change time is not asked: replacing
  // the name by a rename, as the cache's own writers do, changes it without touching the bytes.)
  struct stat after {};
  if (got != bytes || ::fstat(fd, &after) != 0 || after.st_size != info.st_size ||
      after.st_mtim.tv_sec != info.st_mtim.tv_sec || after.st_mtim.tv_nsec != info.st_mtim.tv_nsec) {
    return fail(refused(file, "changed while it was read"));
  }
  return FileBytes(std::move(room), bytes);
}

}  // namespace

Result<FileBytes, FileRefusal> read_own_file_at(int folder_fd, const std::filesystem::path& folder,
                                                std::string_view name, std::size_t limit) {
  const std::string file_name(name);
  return read_regular_file(folder_fd, file_name, folder / file_name, limit, true);
}

Result<FileBytes, FileRefusal> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  return read_regular_file(AT_FDCWD, path.string(), path, limit, false);
}

}  // namespace quorvane::core
