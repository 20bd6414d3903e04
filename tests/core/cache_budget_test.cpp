/*
 * Tests how the cache is kept within its limits. trim_cache_files() chooses deletions from a
 * listing, given a byte budget and a file-count limit, and deletes through a callback that can
 * refuse. list_cache_files() collects the regular files of the queries, catalogs and outages
 * folders. enforce_cache_budget() lists the files on disk, trims them against the cache_budget
 * setting, and also removes stale temporary files left by interrupted writes. A file's age is its
 * modification time as signed seconds plus nanoseconds.
 */
#include "core/cache_budget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/unix_time.h"
#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;

// A CacheFile is built from a name, a modification time in seconds and nanoseconds, and a size in
// bytes.
CacheFile file(std::string name, std::int64_t seconds, std::uint32_t nanoseconds, std::uint64_t size) {
  return CacheFile{std::move(name), FileTime{seconds, nanoseconds}, size};
}

// The cases show the order of deletion. Files larger than the budget go first, oldest first. Then
// the oldest of the rest go until the total fits the budget and the count fits max_files. Equal
// times keep the listing order. For example, with a budget of 25, big1 (50 bytes) and big2 (60) go
// first. The remaining a, b and c hold 30 bytes, so a is deleted to reach 20.
TEST(TrimCacheFiles, DeletesOldestFirstUntilBothLimitsHold) {
  struct Case {
    const char* name;
    std::vector<CacheFile> files;
    std::uint64_t budget;
    std::size_t max_files;
    std::set<std::string> undeletable;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {"within both limits", {file("a", 1, 0, 10), file("b", 2, 0, 10)}, 20, 2, {}, {}},
      {"over the byte budget",
       {file("t3", 3, 0, 400000), file("t1", 1, 0, 400000), file("t2", 2, 0, 400000)},
       1000000,
       2000,
       {},
       {"t1"}},
      {"over the file count", {file("c", 3, 0, 1), file("a", 1, 0, 1), file("b", 2, 0, 1)}, 1000, 2, {}, {"a"}},
      {"nanoseconds order one second", {file("late", 5, 900, 10), file("early", 5, 100, 10)}, 10, 10, {}, {"early"}},
      {"equal times keep the listing order",
       {file("queries/x", 5, 7, 10), file("catalogs/y", 5, 7, 10), file("outages/z", 5, 7, 10)},
       10,
       10,
       {},
       {"queries/x", "catalogs/y"}},
      {"signed seconds: before the epoch is older",
       {file("now", 0, 0, 10), file("past", -100, 500, 10)},
       10,
       10,
       {},
       {"past"}},
      {"an undeletable file still counts",
       {file("a", 1, 0, 10), file("b", 2, 0, 10), file("c", 3, 0, 10)},
       15,
       10,
       {"a"},
       {"b", "c"}},
      {"nothing deletable", {file("a", 1, 0, 10), file("b", 2, 0, 10)}, 5, 10, {"a", "b"}, {}},
      {"one file larger than the budget", {file("huge", 1, 0, 50), file("small", 2, 0, 5)}, 10, 10, {}, {"huge"}},
      {"the newest catalogue over the budget goes alone",
       {file("queries/a.json", 1, 0, 2000), file("queries/b.json", 2, 0, 2000),
        file("catalogs/eurostat.json", 3, 0, 2700000)},
       1000000,
       2000,
       {},
       {"catalogs/eurostat.json"}},
      {"oversized files first, oldest first, then the oldest of the rest",
       {file("a", 1, 0, 10), file("big1", 2, 0, 50), file("b", 3, 0, 10), file("big2", 4, 0, 60), file("c", 5, 0, 10)},
       25,
       10,
       {},
       {"big1", "big2", "a"}},
      {"a file the size of the budget is not oversized",
       {file("a", 1, 0, 10), file("exact", 2, 0, 20), file("big", 3, 0, 21)},
       20,
       10,
       {},
       {"big", "a"}},
      {"zero budget empties the cache", {file("a", 1, 0, 1), file("b", 2, 0, 1)}, 0, 10, {}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> deleted;
    // Returning false stands for a deletion that failed. The case "an undeletable file still
    // counts" shows that such a file's bytes stay in the total: with a kept, deleting b still
    // leaves 20 of 15 allowed, so c goes too.
    trim_cache_files(c.files, c.budget, c.max_files, [&](const fs::path& path) {
      if (c.undeletable.count(path.string())) return false;
      deleted.push_back(path.string());
      return true;
    });
    EXPECT_EQ(deleted, c.deleted);
  }
}

TEST(TrimCacheFiles, CountLimitAtItsEdges) {
  // File i gets time n − i, so the file with the highest number is the oldest.
  auto files_of = [](std::size_t n) {
    std::vector<CacheFile> files;
    for (std::size_t i = 0; i < n; ++i)
      files.push_back(file(std::to_string(i), static_cast<std::int64_t>(n - i), 0, 1));
    return files;
  };
  std::vector<std::string> deleted;
  auto remove = [&](const fs::path& path) {
    deleted.push_back(path.string());
    return true;
  };
  // 2001 one-byte files are one over the count limit, so only the oldest, "2000" at time 1, is
  // deleted.
  trim_cache_files(files_of(2001), 30000000, max_cache_files, remove);
  EXPECT_EQ(deleted, std::vector<std::string>{"2000"});  // the one written at time 1

  deleted.clear();
  // 2000 one-byte files against a 2000-byte budget meet both limits exactly, so nothing is
  // deleted.
  trim_cache_files(files_of(2000), 2000, max_cache_files, remove);
  EXPECT_TRUE(deleted.empty());
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  // Both access and modification times are set. AT_SYMLINK_NOFOLLOW sets a link's own time rather
  // than its target's.
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only regular files directly inside the three folders are listed, temporary files included.
// Top-level files, other folders, sub-folders and symlinks, whether working or dangling, are
// skipped. The folders come in the order queries, catalogs, outages, and times before the epoch
// are kept as negative seconds.
TEST(ListCacheFiles, ListsRegularFilesOfTheThreeFoldersOnly) {
  testing::ScratchFolder scratch;
  const fs::path cache = scratch / "cache";
  testing::write_test_file(cache / "outages/o.json", "ooo");
  testing::write_test_file(cache / "queries/q.json", "q");
  testing::write_test_file(cache / "queries/.tmpAbC123", "tt");
  testing::write_test_file(cache / "catalogs/c.json", "cc");
  testing::write_test_file(cache / "top-level.json", "not counted");
  testing::write_test_file(cache / "other/x.json", "not counted");
  testing::write_test_file(scratch / "outside.json", std::string(1000, 'x'));
  fs::create_directories(cache / "queries/sub");
  fs::create_symlink(scratch / "outside.json", cache / "queries/link.json");
  fs::create_symlink(scratch / "nowhere", cache / "catalogs/dangling.json");
  set_mtime(cache / "queries/q.json", 1234, 567);
  set_mtime(cache / "queries/.tmpAbC123", -5, 1);

  auto files = list_cache_files(cache);
  std::vector<std::string> listed;
  for (const auto& f : files) {
    listed.push_back(fs::relative(f.path, cache).string() + ":" + std::to_string(f.size));
    if (f.path.filename() == "q.json") {
      EXPECT_EQ(f.modified, (FileTime{1234, 567}));
    }
    if (f.path.filename() == ".tmpAbC123") {
      EXPECT_EQ(f.modified, (FileTime{-5, 1}));
    }
  }
  // Within a folder the directory's own order holds; compare the folders' order and the set.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_TRUE(listed[0].starts_with("queries/") && listed[1].starts_with("queries/"));
  EXPECT_EQ(listed[2], "catalogs/c.json:2");
  EXPECT_EQ(listed[3], "outages/o.json:3");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 2),
            (std::set<std::string>{"queries/q.json:1", "queries/.tmpAbC123:2"}));

  // A missing cache lists nothing, and so does listing a regular file as if it were a folder.
  EXPECT_TRUE(list_cache_files(scratch / "missing").empty());
  EXPECT_TRUE(list_cache_dir(scratch / "outside.json").empty());
}

// Three files of 400 bytes exceed the 1000-byte budget, so only the oldest, old.json, is deleted.
// The link is oldest of all, yet it is neither counted nor deleted, and its 5000-byte target is
// untouched.
TEST(EnforceCacheBudget, DeletesOldFilesOnDiskAndSparesLinks) {
  testing::ScratchFolder scratch;
  const fs::path cache = scratch / "cache";
  testing::write_test_file(cache / "queries/old.json", std::string(400, 'x'));
  testing::write_test_file(cache / "catalogs/mid.json", std::string(400, 'x'));
  testing::write_test_file(cache / "outages/new.json", std::string(400, 'x'));
  testing::write_test_file(scratch / "big-target", std::string(5000, 'x'));
  fs::create_symlink(scratch / "big-target", cache / "queries/link.json");
  set_mtime(cache / "queries/old.json", 1);
  set_mtime(cache / "catalogs/mid.json", 2);
  set_mtime(cache / "outages/new.json", 3);
  set_mtime(cache / "queries/link.json", 0);

  // The setting is changed only around the call and reset afterwards, so later calls and tests see
  // the default.
  settings_for_startup().cache_budget = 1000;
  enforce_cache_budget(cache);
  settings_for_startup().cache_budget.reset();

  EXPECT_FALSE(fs::exists(cache / "queries/old.json"));
  EXPECT_TRUE(fs::exists(cache / "catalogs/mid.json"));
  EXPECT_TRUE(fs::exists(cache / "outages/new.json"));
  EXPECT_TRUE(fs::is_symlink(cache / "queries/link.json"));
  EXPECT_EQ(fs::file_size(scratch / "big-target"), 5000u);

  // Without the setting the default budget holds, and a missing cache is no error.
  enforce_cache_budget(cache);
  EXPECT_TRUE(fs::exists(cache / "catalogs/mid.json"));
  enforce_cache_budget(scratch / "missing");
}

// A planted link or a foreign folder in place of a sub-folder: nothing behind it is counted or
// deleted, while the real sub-folders are still kept within the budget.
TEST(EnforceCacheBudget, NeverReachesThroughAForeignSubFolder) {
  struct Case {
    const char* name;
    const char* foreign;  // the sub-folder that is not the cache's own
  };
  const Case cases[] = {
      {"queries is a link", "queries"}, {"catalogs is a link", "catalogs"}, {"outages is a link", "outages"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const fs::path cache = scratch / "cache";
    const fs::path victim = scratch / "victim";
    for (int i = 0; i < 30; ++i) {
      testing::write_test_file(victim / ("keep-" + std::to_string(i)), std::string(1000, 'v'));
      set_mtime(victim / ("keep-" + std::to_string(i)), i);
    }
    fs::create_directories(cache);
    fs::create_directory_symlink(victim, cache / c.foreign);
    std::vector<fs::path> own;
    for (const auto& kind : {"queries", "catalogs", "outages"}) {
      if (std::string_view(kind) == c.foreign) continue;
      own.push_back(cache / kind / "entry.json");
      testing::write_test_file(own.back(), std::string(1000, 'x'));
      set_mtime(own.back(), 100);
    }

    // The listing already leaves out the linked folder.
    EXPECT_EQ(list_cache_files(cache).size(), own.size());
    settings_for_startup().cache_budget = 0;
    enforce_cache_budget(cache);
    settings_for_startup().cache_budget.reset();

    for (int i = 0; i < 30; ++i) EXPECT_TRUE(fs::exists(victim / ("keep-" + std::to_string(i)))) << i;
    for (const auto& path : own) EXPECT_FALSE(fs::exists(path)) << path;
  }
}

// Writes killed midway leave their temporary files behind; the budget pass removes those older than
// an hour, in every sub-folder, and nothing else: not a young one (a write may be in progress), not
// another name, not a link by such a name nor what it points to.
TEST(EnforceCacheBudget, RemovesOnlyStaleTemporaryFilesOfItsOwn) {
  testing::ScratchFolder scratch;
  const fs::path cache = scratch / "cache";
  const std::int64_t now = unix_seconds_now();
  const std::int64_t old = now - 2 * 3600;
  struct Case {
    const char* path;  // inside the cache folder
    std::int64_t modified;
    bool removed;
  };
  const Case cases[] = {
      {"queries/.tmpAbC123", old, true},
      {"catalogs/.tmp000000", old, true},
      {"outages/.tmpzZ9yY8", now - stale_temp_seconds - 5, true},
      {"queries/.tmpYoung1", now - 600, false},
      {"catalogs/.tmpNearly", now - stale_temp_seconds + 60, false},
      {"outages/.tmpFuture", now + 3600, false},
      {"queries/.tmpAbC12", old, false},    // five characters
      {"queries/.tmpAbC1234", old, false},  // seven
      {"queries/.tmpAbC-12", old, false},   // not a letter or digit
      {"queries/.tmpAbC123.json", old, false},
      {"queries/x.tmpAbC123", old, false},
      {"catalogs/.TMPAbC123", old, false},
      {"catalogs/ecb.json", old, false},  // an entry: the budget's to judge, and it fits
      {"queries/.q2.json.tmp-1", old, false},
      {"tmp-outside/.tmpOut123", old, false},  // not a sub-folder of the cache
  };
  for (const auto& c : cases) {
    testing::write_test_file(cache / c.path, "partial");
    set_mtime(cache / c.path, c.modified);
  }
  // An old link named like a temporary file, pointing at an old one outside the cache.
  testing::write_test_file(scratch / ".tmpTarget", "foreign");
  set_mtime(scratch / ".tmpTarget", old);
  fs::create_symlink(scratch / ".tmpTarget", cache / "queries/.tmpLink01");
  set_mtime(cache / "queries/.tmpLink01", old);

  // The default budget is used here; every entry fits within it, so only stale temporary files can
  // go.
  enforce_cache_budget(cache);

  for (const auto& c : cases) EXPECT_NE(fs::exists(cache / c.path), c.removed) << c.path;
  // The link survives despite its name and age, and its target outside the cache keeps its
  // content.
  EXPECT_TRUE(fs::is_symlink(cache / "queries/.tmpLink01"));
  EXPECT_EQ(testing::read_test_file(scratch / ".tmpTarget"), "foreign");
}

}  // namespace
}  // namespace quorvane::core
