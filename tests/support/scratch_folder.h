#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end of
// the scope.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes a file, creating its parent folders, and sets its permission bits.
void write_test_file(const std::filesystem::path& path, std::string_view content,
                     std::filesystem::perms mode = std::filesystem::perms(0600));

// The whole file, or "<missing>" when it cannot be read.
std::string read_test_file(const std::filesystem::path& path);

}  // namespace quorvane::testing
