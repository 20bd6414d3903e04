/*
 * Tests open_owned_folder, which opens a folder only when it is a real directory that belongs to
 * the current user, and can create it and its missing parents. Each table case builds something at
 * scratch/queries and then calls open_owned_folder. It checks either that the folder opened as a
 * directory, not as a link, or that the error gives both the reason and the path.
 */
#include "core/owned_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;

// The create flag only matters for a missing path. Without it the call fails with "cannot open".
// Links are refused whether they point at a folder, a file or nowhere, and a dangling link is not
// followed to create its target even when create is set.
TEST(OpenOwnedFolder, RefusesWhatIsNotTheUsersOwnFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& scratch, const fs::path& folder)> make;
    bool create;
    std::string error;  // empty: the folder opens
  };
  const Case cases[] = {
      {"a folder of one's own", [](const fs::path&, const fs::path& f) { fs::create_directory(f); }, false, ""},
      {"missing, not created", [](const fs::path&, const fs::path&) {}, false, "cannot open"},
      {"missing, created", [](const fs::path&, const fs::path&) {}, true, ""},
      {"a link to a folder",
       [](const fs::path& s, const fs::path& f) {
         fs::create_directory(s / "victim");
         fs::create_directory_symlink(s / "victim", f);
       },
       true, "is a symbolic link"},
      {"a dangling link, even with create",
       [](const fs::path& s, const fs::path& f) { fs::create_directory_symlink(s / "nowhere", f); }, true,
       "is a symbolic link"},
      {"a link to a file",
       [](const fs::path& s, const fs::path& f) {
         testing::write_test_file(s / "file", "x");
         fs::create_symlink(s / "file", f);
       },
       false, "is a symbolic link"},
      {"a plain file", [](const fs::path&, const fs::path& f) { testing::write_test_file(f, "x"); }, true,
       "is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const fs::path folder = scratch / "queries";
    c.make(scratch.path(), folder);
    auto opened = open_owned_folder(folder, c.create);
    if (c.error.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_TRUE(opened.value().is_open());
      // symlink_status does not follow links, so a link to a directory would fail this check.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
      // Every refusal must also name the path it refused.
      EXPECT_NE(opened.error().find(folder.string()), std::string::npos) << opened.error();
    }
    // Nothing was made inside a link's target.
    if (fs::exists(scratch / "victim")) {
      EXPECT_TRUE(fs::is_empty(scratch / "victim"));
    }
  }
}

// Every level created on the way gets mode 0700, not just the last one. Masking with perms::all
// drops the bits that are not permissions.
TEST(OpenOwnedFolder, CreatesPrivateFoldersWithTheirParents) {
  testing::ScratchFolder scratch;
  const fs::path folder = scratch / "a/b/queries";
  auto opened = open_owned_folder(folder, true);
  ASSERT_TRUE(opened.ok()) << opened.error();
  for (const fs::path& made : {scratch / "a", scratch / "a/b", folder}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0700)) << made;
  }
}

TEST(OpenOwnedFolder, RefusesAnotherUsersFolder) {
  // Only the superuser can change a folder's owner, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can hand a folder to another user";
  testing::ScratchFolder scratch;
  const fs::path folder = scratch / "queries";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  // Even with create set, an existing folder owned by a different user id is refused.
  auto opened = open_owned_folder(folder, true);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("belongs to another user"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace quorvane::core
