/*
 * Tests DirHandle, a handle on one opened folder whose operations report errno values, 0 meaning
 * success. Opening a named path follows a link. Opening a child from the handle refuses a link or
 * a non-folder with ENOTDIR. Listing returns only the regular files directly inside, with size and
 * modification time. Removals act in the folder that was opened, even after its path is renamed
 * away and reused.
 */
#include "core/dir_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::write_test_file;

// Sorts the listed names so that each comparison does not depend on the order in which the folder
// listing returns entries.
std::vector<std::string> names(const std::vector<DirFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DirHandle, ChildFoldersAreNeverReachedThroughALink) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "top/real");
  fs::create_directories(scratch / "elsewhere");
  write_test_file(scratch / "top/plain", "x");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "top/linked");

  auto top = DirHandle::open(scratch / "top");
  ASSERT_TRUE(top.ok());
  struct Case {
    const char* name;
    int error;  // 0: opens
  };
  // Each child name is paired with the errno its open must give; the real child folder alone
  // opens.
  const Case cases[] = {
      {"real", 0},
      {"linked", ENOTDIR},  // a link to a folder is refused, not followed
      {"plain", ENOTDIR},   // a file in a folder's place
      {"missing", ENOENT},
  };
  for (const auto& c : cases) {
    auto child = top->open_child(c.name);
    // A successful open reads as 0, so success and every errno can be compared in the same column.
    EXPECT_EQ(child.ok() ? 0 : child.error(), c.error) << c.name;
  }
  EXPECT_EQ(DirHandle::open(scratch / "top/linked").ok(), true) << "the folder the user named may be a link";
  EXPECT_EQ(DirHandle::open(scratch / "nowhere").error(), ENOENT);
}

TEST(DirHandle, ListsOnlyRegularFilesDirectlyInside) {
  ScratchFolder scratch;
  write_test_file(scratch / "d/a.json", "12345");
  write_test_file(scratch / "d/.a.json.tmp", "");
  write_test_file(scratch / "d/nested/deep.json", "x");
  write_test_file(scratch / "outside.json", "x");
  fs::create_symlink(scratch / "outside.json", scratch / "d/link.json");

  auto folder = DirHandle::open(scratch / "d");
  ASSERT_TRUE(folder.ok());
  // The hidden temporary file counts as a regular file. The nested folder, its contents and the
  // link to a file outside are all left out.
  const auto files = folder->regular_files();
  EXPECT_EQ(names(files), (std::vector<std::string>{".a.json.tmp", "a.json"}));
  for (const auto& file : files) {
    // a.json was written with "12345", so its size is 5; the temporary file is empty, so 0.
    EXPECT_EQ(file.size, file.name == "a.json" ? 5u : 0u);
    // A positive seconds value shows that a real modification time was filled in for each entry.
    EXPECT_GT(file.modified.seconds, 0);
  }
  EXPECT_EQ(names(folder->regular_files()).size(), 2u) << "a second listing starts from the top again";
}

TEST(DirHandle, RemovesOnlyInsideItsOwnFolder) {
  ScratchFolder scratch;
  write_test_file(scratch / "d/a.json", "x");
  write_test_file(scratch / "d/full/kept", "x");
  fs::create_directories(scratch / "d/empty");
  auto folder = DirHandle::open(scratch / "d");
  ASSERT_TRUE(folder.ok());

  // The path is swapped for another folder after opening: removals still happen in the opened one.
  fs::rename(scratch / "d", scratch / "moved");
  // A decoy now sits at the old path: a removal that looked the path up by name again would delete
  // this file instead.
  write_test_file(scratch / "d/a.json", "decoy");

  EXPECT_EQ(folder->remove_file("a.json"), 0);
  EXPECT_FALSE(fs::exists(scratch / "moved/a.json"));
  EXPECT_TRUE(fs::exists(scratch / "d/a.json"));
  // The file is already gone from the opened folder, so the same removal now reports ENOENT.
  EXPECT_EQ(folder->remove_file("a.json"), ENOENT);
  EXPECT_EQ(folder->remove_child_folder("empty"), 0);
  // full still holds kept, so its removal fails with ENOTEMPTY and its contents stay in the moved
  // folder.
  EXPECT_EQ(folder->remove_child_folder("full"), ENOTEMPTY);
  EXPECT_TRUE(fs::exists(scratch / "moved/full/kept"));
}

}  // namespace
}  // namespace quorvane::core
