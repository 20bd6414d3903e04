/*
 * Tests write_file_atomically(). It writes the content to a temporary file beside the target and
 * renames it over the target, so the target is always either the old entry or the new one. It
 * creates missing parent folders and leaves the file with mode 0600. Failures are provoked through
 * the shape of the file system, or through process limits set in a forked child so that the limits
 * never touch the test process. Each error carries a message naming the path and a list of OS
 * causes. The last test has many processes replace and read back one cache entry at once.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "support/forked_child.h"
#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;

// The names are sorted so that comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomically, WritesAPrivateFileAndReplacesTheOld) {
  testing::ScratchFolder scratch;
  const fs::path target = scratch / "a/b/entry.json";
  ASSERT_TRUE(write_file_atomically(target, "first").ok());
  ASSERT_TRUE(write_file_atomically(target, "second, longer").ok());
  EXPECT_EQ(testing::read_test_file(target), "second, longer");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
  // Only the entry is left, so neither write left a temporary file behind.
  EXPECT_EQ(names_in(scratch / "a/b"), std::vector<std::string>{"entry.json"});

  // Empty content still replaces the old file.
  ASSERT_TRUE(write_file_atomically(target, "").ok());
  EXPECT_EQ(testing::read_test_file(target), "");
}

TEST(WriteFileAtomically, WithoutAParentWritesInTheWorkingFolder) {
  testing::ScratchFolder scratch;
  // The chdir runs in a child, so the test process keeps its working folder.
  int status = testing::run_in_child([&] {
    if (::chdir(scratch.path().c_str()) != 0) return 2;
    return write_file_atomically("plain.json", "x").ok() ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_test_file(scratch / "plain.json"), "x");
}

// The tests run as root, so failures are provoked through the file system's shape and process limits
// rather than permissions.
TEST(WriteFileAtomically, ParentThatIsAFileFailsToCreateTheFolder) {
  testing::ScratchFolder scratch;
  testing::write_test_file(scratch / "blocker", "old");
  // blocker is a regular file, so creating blocker/sub fails with ENOTDIR. The message names the
  // folder that could not be made.
  auto status = write_file_atomically(scratch / "blocker/sub/entry.json", "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "cannot create directory " + (scratch / "blocker/sub").string());
  ASSERT_EQ(status.error().causes().size(), 1u);
  EXPECT_EQ(status.error().causes()[0], "Not a directory (os error 20)");

  // When the target's direct parent is itself a file, the error still names that parent, and the
  // file is left unchanged.
  status = write_file_atomically(scratch / "blocker/entry.json", "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "cannot create directory " + (scratch / "blocker").string());
  EXPECT_EQ(testing::read_test_file(scratch / "blocker"), "old");
}

TEST(WriteFileAtomically, TargetThatIsAFolderFailsToSaveAndLeavesNoTemporaryFile) {
  testing::ScratchFolder scratch;
  testing::write_test_file(scratch / "entry.json/inside", "kept");
  // The target is a non-empty folder, so the final step fails with EISDIR. The folder and its
  // content survive.
  auto status = write_file_atomically(scratch / "entry.json", "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "cannot save " + (scratch / "entry.json").string());
  ASSERT_EQ(status.error().causes().size(), 1u);
  EXPECT_EQ(status.error().causes()[0], "Is a directory (os error 21)");
  // Only the folder remains: the temporary file was removed after the failure.
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"entry.json"});
  EXPECT_EQ(testing::read_test_file(scratch / "entry.json/inside"), "kept");
}

// A file-size limit makes the write itself fail halfway; the old entry must survive whole.
TEST(WriteFileAtomically, FailedWriteKeepsTheOldEntryAndLeavesNoTemporaryFile) {
  testing::ScratchFolder scratch;
  const fs::path target = scratch / "queries/entry.json";
  testing::write_test_file(target, "old entry");
  int status = testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // A 16-byte limit against a 100,000-byte write makes the write fail partway through.
    rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    auto result = write_file_atomically(target, std::string(100000, 'x'));
    if (result.ok()) return 3;
    if (result.error().message() != "cannot write " + target.string()) return 4;
    if (result.error().causes() != std::vector<std::string>{"File too large (os error 27)"}) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The failed write must leave the old entry whole.
  EXPECT_EQ(testing::read_test_file(target), "old entry");
  EXPECT_EQ(names_in(scratch / "queries"), std::vector<std::string>{"entry.json"});
}

// With no descriptor left the temporary file cannot be opened; the error shows where it would have
// been: beside the target, named ".tmp" and six letters or digits.
TEST(WriteFileAtomically, TemporaryFileSitsBesideTheTarget) {
  testing::ScratchFolder scratch;
  const fs::path folder = scratch / "catalogs";
  fs::create_directories(folder);
  int status = testing::run_in_child([&] {
    // With no file descriptors allowed, opening the temporary file fails with EMFILE.
    rlimit limit{0, 0};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    auto result = write_file_atomically(folder / "entry.json", "x");
    if (result.ok()) return 3;
    if (result.error().message() != "cannot open a temp file in " + folder.string()) return 4;
    if (result.error().causes().size() != 1) return 5;
    const std::string& cause = result.error().causes()[0];
    const std::string prefix = "Too many open files (os error 24) at path \"" + folder.string() + "/.tmp";
    // The expected length is the prefix, six random characters and the closing quote, hence the
    // prefix length plus 7.
    if (!cause.starts_with(prefix) || cause.size() != prefix.size() + 7 || cause.back() != '"') return 6;
    for (std::size_t i = prefix.size(); i < prefix.size() + 6; ++i) {
      if (!std::isalnum(static_cast<unsigned char>(cause[i]))) return 7;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Nothing was created in the folder.
  EXPECT_TRUE(fs::is_empty(folder));
}

// Many processes replace one entry at once while reading it back: the last rename wins, and a
// reader only ever finds a complete entry from one writer.
TEST(WriteFileAtomically, ConcurrentWritersNeverExposeAPartialFile) {
  testing::ScratchFolder scratch;
  const fs::path cache = scratch / "cache";
  constexpr int writers = 16;
  constexpr int writes = 100;
  std::vector<int> children;
  for (int writer = 0; writer < writers; ++writer) {
    children.push_back(testing::start_child([&, writer] {
      // Entries of different sizes, so a torn file could not pass for a whole one.
      std::vector<Dataset> datasets(static_cast<std::size_t>(1 + writer * 7));
      for (std::size_t i = 0; i < datasets.size(); ++i) {
        datasets[i].title = "writer " + std::to_string(writer);
        datasets[i].url = "https://example.org/" + std::to_string(writer) + "/" + std::to_string(i);
        datasets[i].description = std::string(200, static_cast<char>('a' + writer));
      }
      const fs::path path = cache_path(cache, CacheKind::Queries, "shared");
      for (int round = 0; round < writes; ++round) {
        // The first argument of entry_text() is stored in the entry and read back as
        // entry->stored, naming the writer whose file was read.
        if (!write_file_atomically(path, entry_text(static_cast<std::uint64_t>(writer), datasets)).ok()) return 2;
        auto entry = read_entry_file(path, EntryValue::List);
        if (!entry || !entry->value) return 3;
        const auto& found = *entry->value;
        // A mismatch here would mean the reader saw a mix of two writers or a partial file.
        if (found.size() != 1 + entry->stored * 7) return 4;
        for (const auto& d : found) {
          if (d.title != "writer " + std::to_string(entry->stored)) return 5;
        }
      }
      return 0;
    }));
  }
  for (int child : children) EXPECT_EQ(testing::wait_for_child(child), 0);
  // After all writers finish, only the entry remains in the folder, with no temporary files left
  // over.
  EXPECT_EQ(names_in(cache / "queries"), std::vector<std::string>{"shared.json"});
}

}  // namespace
}  // namespace quorvane::core
