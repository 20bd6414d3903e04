#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace quorvane::core {

namespace {

namespace fs = std::filesystem;

constexpr int max_temp_attempts = 65536;
constexpr std::string_view temp_prefix = ".tmp";
constexpr std::size_t temp_suffix_length = 6;

// One folder, private to the user: the cache holds what the user searched for. A folder that is
// already there is fine; anything else by that name is not.
int make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  const int err = errno;
  if (err != EEXIST) return err;
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : EEXIST;
}

// The folder and its missing parents.
int create_folders(const fs::path& folder) {
  const int err = make_folder(folder);
  if (err != ENOENT) return err;
  const fs::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return err;
  if (const int parent_err = create_folders(parent); parent_err != 0) return parent_err;
  return make_folder(folder);
}

Error os_error(int err, std::string message) { return Error::from_errno(err).context(std::move(message)); }

Error os_error_at(int err, const fs::path& path, std::string message) {
  Error cause = Error::from_errno(err);
  return Error(std::move(message), {cause.message() + " at path \"" + path.string() + "\""});
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

// Six characters drawn uniformly from the 62 letters and digits. The system's random source keeps
// names apart across threads and forked processes alike.
std::string random_suffix() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  unsigned char bytes[32];
  while (suffix.size() < temp_suffix_length) {
    ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without the system's source (a kernel too old for it) fall back to a generator seeded per
      // thread and process; exclusive creation still guards against a clash.
      thread_local std::mt19937 fallback(static_cast<std::uint32_t>(
          std::random_device{}() ^ static_cast<std::uint32_t>(::getpid()) ^
          static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
      for (auto& byte : bytes) byte = static_cast<unsigned char>(fallback());
      n = sizeof bytes;
    }
    for (ssize_t i = 0; i < n && suffix.size() < temp_suffix_length; ++i) {
      // 248 is the largest multiple of 62 below 256: rejecting the rest keeps the draw uniform.
      if (bytes[i] < 248) suffix.push_back(alphabet[bytes[i] % 62]);
    }
  }
  return suffix;
}

bool is_temp_file_name(std::string_view name) {
  if (name.size() != temp_prefix.size() + temp_suffix_length || !name.starts_with(temp_prefix)) return false;
  for (char c : name.substr(temp_prefix.size())) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  if (int err = create_folders(folder); err != 0) {
    return fail(os_error(err, "cannot create directory " + folder.string()));
  }
  FolderHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.is_open()) {
    // The folder is opened only to create the temporary file in it, so its failure is that step's.
    const int err = errno;
    return fail(os_error_at(err, folder / (std::string(temp_prefix) + random_suffix()),
                            "cannot open a temp file in " + folder.string()));
  }
  return write_file_atomically_in(handle, folder, target.filename().string(), bytes);
}

Status write_file_atomically_in(const FolderHandle& handle, const fs::path& folder, std::string_view name,
                                std::string_view bytes) {
  return write_file_atomically_in(handle, folder, name,
                                  [bytes](const std::function<bool(std::string_view)>& put) { return put(bytes); });
}

Status write_file_atomically_in(const FolderHandle& handle, const fs::path& folder, std::string_view name,
                                const FileContent& content) {
  const fs::path target = folder / name;
  const std::string target_name(name);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    temp = std::string(temp_prefix) + random_suffix();
    fd = ::openat(handle.fd(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return fail(os_error_at(errno, folder / temp, "cannot open a temp file in " + folder.string()));
  }
  if (fd < 0) {
    return fail(Error("cannot open a temp file in " + folder.string(),
                      {"too many temporary files exist at path \"" + folder.string() + "\""}));
  }

  auto abandon = [&](int err, std::string message) {
    ::unlinkat(handle.fd(), temp.c_str(), 0);
    ::close(fd);
    return fail(err < 0 ? Error(std::move(message), {"failed to write whole buffer"})
                        : os_error(err, std::move(message)));
  };
  int write_err = 0;
  bool written = false;
  try {
    written = content([&](std::string_view piece) {
      if (write_err == 0) write_err = write_all(fd, piece);
      return write_err == 0;
    });
  } catch (...) {
    // Making the bytes ran out of memory: the file is abandoned like one whose write failed.
    written = false;
  }
  if (write_err != 0 || !written) return abandon(write_err != 0 ? write_err : -1, "cannot write " + target.string());
  if (int err = sync_file(fd); err != 0) return abandon(err, "cannot flush " + target.string());
  if (::renameat(handle.fd(), temp.c_str(), handle.fd(), target_name.c_str()) != 0) {
    return abandon(errno, "cannot save " + target.string());
  }
  ::close(fd);
  return {};
}

}  // namespace quorvane::core
