/*
 * Tests the cache writer, both on its own and against the reader. entry_text and
 * outage_marker_text are checked for exact bytes and for reading back through parse_entry.
 * write_cache_entry, write_outage_marker, store_cache_entry and remove_cache_entry are checked on
 * disk for modes, replacement, failure and linked sub-folders. Records come from minimal, full and
 * large_catalogue, and every stored file is compared with entry_text, so the file writer and the
 * in-memory text must agree byte for byte. Tests that need a memory bound, a file-size limit or a
 * non-root user run in a forked child, and their results come back through the exit status, a pipe
 * or a report file.
 */
#include "core/cache_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "core/cache_entry_reader.h"
#include "support/forked_child.h"
#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;

// Sets only title and url, so the written object holds just those two keys and every optional
// field stays absent.
Dataset minimal(std::string title, std::string url) {
  Dataset dataset;
  dataset.title = std::move(title);
  dataset.url = std::move(url);
  return dataset;
}

// Fills every optional field. size_bytes takes the largest 64-bit unsigned value, so the number
// must be written in full, and popularity is 0, so a zero must be kept rather than dropped as
// absent.
Dataset full() {
  Dataset dataset = minimal("Ocean heat", "https://example.org/d/1");
  dataset.description = "Monthly means";
  dataset.publisher = "NOAA";
  dataset.doi = "10.1234/abc";
  dataset.license = "CC-BY-4.0";
  dataset.updated = "2024-05-01";
  dataset.size_bytes = 18446744073709551615ull;
  dataset.popularity = 0;
  dataset.aliases = {"https://doi.org/10.1234/abc", "b"};
  return dataset;
}

TEST(EntryText, IsByteExact) {
  struct Case {
    const char* name;
    std::vector<Dataset> datasets;
    const char* text;
  };
  const Case cases[] = {
      {"empty list", {}, R"({"stored":1700000000,"version":"0.8.0","value":[]})"},
      {"title and url only",
       {minimal("T", "https://x.org")},
       R"({"stored":1700000000,"version":"0.8.0","value":[{"title":"T","url":"https://x.org"}]})"},
      {"every field in declaration order",
       {full()},
       R"({"stored":1700000000,"version":"0.8.0","value":[{"title":"Ocean heat","url":"https://example.org/d/1",)"
       R"("description":"Monthly means","publisher":"NOAA","doi":"10.1234/abc","license":"CC-BY-4.0",)"
       R"("updated":"2024-05-01","size_bytes":18446744073709551615,"popularity":0,)"
       R"("aliases":["https://doi.org/10.1234/abc","b"]}]})"},
      {"own escaping",
       {minimal("a\tb\nc\"d\x01"
                "e\\f\b\f\r\x1f/\x7f\xc3\xa9",
                "https://x.org")},
       "{\"stored\":1700000000,\"version\":\"0.8.0\",\"value\":[{\"title\":"
       "\"a\\tb\\nc\\\"d\\u0001e\\\\f\\b\\f\\r\\u001f/\x7f\xc3\xa9\",\"url\":\"https://x.org\"}]}"},
      {"records separated by commas",
       {minimal("A", "https://a.org"), minimal("B", "https://b.org")},
       R"({"stored":1700000000,"version":"0.8.0","value":[{"title":"A","url":"https://a.org"},)"
       R"({"title":"B","url":"https://b.org"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed stored time lets every expected text be a literal.
    EXPECT_EQ(entry_text(1700000000, c.datasets), c.text);
  }
  // A marker is the same envelope with value null; a stored time of 0 is written as the single
  // digit 0.
  EXPECT_EQ(outage_marker_text(0), R"({"stored":0,"version":"0.8.0","value":null})");
}

// Stored files keep every byte of a text: unicode, controls and ill-formed bytes alike, with empty
// texts written and absent fields left out.
TEST(EntryText, FullRecordKeepsItsBytes) {
  // Valid multi-byte text sits beside a stray 0xFF, an ESC control and a cut-off sequence in the
  // url. Only the control gets an escape; every other byte is copied whether or not it is well
  // formed.
  Dataset dataset = minimal("M\xc3\xa9t\xc3\xa9o \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8c\x8a\xff\x1b",
                            "https://x.org/\xe2\x82");
  // An empty description is present and written as "", unlike an absent one, which leaves no key.
  dataset.description = "";
  // The quotes and the backslash are escaped; the ill-formed bytes after them pass unchanged.
  dataset.doi = "10.1/\"q\"\\\xed\xa0\x80";
  dataset.license = "\x7f";
  dataset.updated = "2024";
  dataset.size_bytes = 0;
  dataset.aliases = {"", "\xc3\xa9\xc3"};
  EXPECT_EQ(entry_text(5, {&dataset, 1}),
            "{\"stored\":5,\"version\":\"0.8.0\",\"value\":[{"
            "\"title\":\"M\xc3\xa9t\xc3\xa9o \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8c\x8a\xff\\u001b\","
            "\"url\":\"https://x.org/\xe2\x82\",\"description\":\"\",\"doi\":\"10.1/\\\"q\\\"\\\\\xed\xa0\x80\","
            "\"license\":\"\x7f\",\"updated\":\"2024\",\"size_bytes\":0,\"aliases\":[\"\",\"\xc3\xa9\xc3\"]}]}");
  // An empty aliases list is left out like an absent field, so no "aliases" key appears at all.
  dataset.aliases.clear();
  EXPECT_EQ(entry_text(5, {&dataset, 1}).find("aliases"), std::string::npos);
}

TEST(EntryText, ReadsBackAsWritten) {
  const std::vector<Dataset> datasets = {full(), minimal("t\x01\"\\\x7f\xc3\xa9", "https://y.org/\xc3\xa9")};
  // The round trip runs the writer's text through the same strict reader the cache uses.
  auto entry = parse_entry(entry_text(42, datasets), EntryValue::List);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->stored, 42u);
  // This holds because entry_text writes the very version the reader compares against.
  EXPECT_TRUE(is_current_version(*entry));
  ASSERT_TRUE(entry->value);
  // A title never holds controls once read back: the record passes the same checks as a fresh one.
  auto expected = datasets;
  // Each control is read back as a space: "t", 0x01, quote, backslash, 0x7F, "é" comes back as
  // "t", space, quote, backslash, space, "é".
  expected[1].title = "t \"\\ \xc3\xa9";
  EXPECT_EQ(*entry->value, expected);

  auto marker = parse_entry(outage_marker_text(7), EntryValue::Null);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->stored, 7u);
  // A marker's value reads back as no list at all, not as an empty list.
  EXPECT_FALSE(marker->value);
}

TEST(CachePath, JoinsFolderKindAndName) {
  // The path is the folder, then the kind's sub-folder, then the name plus ".json"; a relative
  // folder stays relative.
  EXPECT_EQ(cache_path("/c", CacheKind::Queries, "zenodo-8cbfe7aca95bb6b9"), "/c/queries/zenodo-8cbfe7aca95bb6b9.json");
  EXPECT_EQ(cache_path("/c", CacheKind::Catalogs, "openml"), "/c/catalogs/openml.json");
  EXPECT_EQ(cache_path("rel", CacheKind::Outages, "gbif"), "rel/outages/gbif.json");
}

TEST(WriteCacheEntry, CreatesPrivateFoldersAndReplacesTheEntry) {
  testing::ScratchFolder scratch;
  const fs::path cache = scratch / "deep/cache";
  ::mode_t old_mask = ::umask(022);
  write_cache_entry(cache, CacheKind::Queries, "src-1", 5, std::vector<Dataset>{minimal("A", "https://a.org")});
  ::umask(old_mask);
  const fs::path file = cache / "queries/src-1.json";
  EXPECT_EQ(testing::read_test_file(file),
            R"({"stored":5,"version":"0.8.0","value":[{"title":"A","url":"https://a.org"}]})");
  for (const fs::path& folder : {scratch / "deep", cache, cache / "queries"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

  // A second write to the same name replaces the whole file, here with an empty list.
  write_cache_entry(cache, CacheKind::Queries, "src-1", 6, {});
  EXPECT_EQ(testing::read_test_file(file), R"({"stored":6,"version":"0.8.0","value":[]})");
  write_outage_marker(cache, "src", 9);
  EXPECT_EQ(testing::read_test_file(cache / "outages/src.json"), R"({"stored":9,"version":"0.8.0","value":null})");

  // After successful writes, no name beginning with ".tmp" may remain in either sub-folder.
  for (const auto& kind : {"queries", "outages"}) {
    for (const auto& item : fs::directory_iterator(cache / kind)) {
      EXPECT_FALSE(item.path().filename().string().starts_with(".tmp")) << item.path();
    }
  }
}

TEST(WriteCacheEntry, DropsAFailureSilently) {
  testing::ScratchFolder scratch;
  // A plain file where the cache folder should be makes every write fail. Both calls must return
  // without throwing, and the file must stay as it was.
  testing::write_test_file(scratch / "cache", "a file where the folder should be");
  write_cache_entry(scratch / "cache", CacheKind::Catalogs, "x", 1, {});
  write_outage_marker(scratch / "cache", "x", 1);
  EXPECT_EQ(testing::read_test_file(scratch / "cache"), "a file where the folder should be");
}

// A catalogue whose entry runs to many times the writer's buffer, with records of every shape: the
// buffer is handed on between records, once even in the middle of a run of escapes.
std::vector<Dataset> large_catalogue(std::size_t records, std::size_t description_bytes) {
  std::vector<Dataset> catalogue;
  catalogue.reserve(records);
  // Records with i % 3 == 0 are full and the others minimal; those with i % 3 == 1 also get a long
  // description.
  for (std::size_t i = 0; i < records; ++i) {
    Dataset dataset =
        i % 3 == 0 ? full() : minimal("Record " + std::to_string(i), "https://x.org/" + std::to_string(i));
    if (i % 3 == 1) {
      std::string description(description_bytes, 'd');
      // Every seventh byte is replaced, by at % 5, with one of quote, backslash, newline, 0x01 or
      // 0x7F. At 0 it is a quote, at 7 a newline and at 14 0x7F, so escapes fall all through the
      // text.
      for (std::size_t at = 0; at < description.size(); at += 7) description[at] = "\"\\\n\x01\x7f"[at % 5];
      dataset.description = std::move(description);
    }
    catalogue.push_back(std::move(dataset));
  }
  return catalogue;
}

// Where two long texts part, for a failure that does not print megabytes.
std::size_t first_difference(std::string_view a, std::string_view b) {
  // Equal texts give npos, which the tests expect. Otherwise std::mismatch over both full ranges
  // gives the first differing offset, and where one text is a prefix of the other that offset is
  // the shorter one's length.
  if (a == b) return std::string::npos;
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

TEST(WriteCacheEntry, StoresExactlyTheEntryText) {
  const struct {
    const char* name;
    std::vector<Dataset> datasets;
  } cases[] = {
      {"empty list", {}},
      {"title and url only, absent fields left out", {minimal("T", "https://x.org")}},
      {"every field", {full()}},
      {"escapes, controls, 0x7F and multi-byte characters",
       {minimal("a\tb\nc\"d\x01"
                "e\\f\b\f\r\x1f/\x7f\xc3\xa9\xf0\x9f\x8c\x8a",
                "https://x.org/\x7f\xe2\x82\xac")}},
      {"many pieces", large_catalogue(3000, 300)},
      {"one record larger than a piece", large_catalogue(3, 300000)},
  };
  testing::ScratchFolder scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same file, and the whole file must equal entry_text, so any bytes
    // left from an earlier, longer entry would show as a difference.
    write_cache_entry(scratch / "cache", CacheKind::Catalogs, "src", 1700000000, c.datasets);
    EXPECT_EQ(first_difference(testing::read_test_file(scratch / "cache/catalogs/src.json"),
                               entry_text(1700000000, c.datasets)),
              std::string::npos);
  }
}

// A catalogue entry far larger than the memory left to the writer is still stored whole: its text
// is never held in memory at once.
TEST(WriteCacheEntry, StoresACatalogueLargerThanTheMemoryLeft) {
  testing::ScratchFolder scratch;
  // 500 of the 1500 records carry 20000-byte descriptions, which alone make about 10 MB. That is
  // well past the 4 MiB given to run_in_child_within, so the writer cannot build the whole text
  // first.
  const std::vector<Dataset> catalogue = large_catalogue(1500, 20000);  // about 10 MB of entry text
  int status = testing::run_in_child_within(std::size_t{4} << 20, [&] {
    try {
      write_cache_entry(scratch / "cache", CacheKind::Catalogs, "src", 7, catalogue);
    } catch (...) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first_difference(testing::read_test_file(scratch / "cache/catalogs/src.json"), entry_text(7, catalogue)),
            std::string::npos);
}

// A file-size limit stops the entry after its first pieces are written: the old entry stays whole
// and no temporary file is left behind.
TEST(WriteCacheEntry, FailedWriteKeepsTheOldEntryAndLeavesNoTemporaryFile) {
  testing::ScratchFolder scratch;
  const fs::path target = scratch / "cache/catalogs/src.json";
  testing::write_test_file(target, "old entry");
  const std::vector<Dataset> catalogue = large_catalogue(3000, 300);
  // The entry must exceed twice the 200000-byte limit, so the write is sure to stop partway
  // through.
  ASSERT_GT(entry_text(1, catalogue).size(), std::size_t{400000});
  int status = testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{200000, 200000};
    // Status 2 means the limit could not be set, which keeps it apart from anything the writer
    // did.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    write_cache_entry(scratch / "cache", CacheKind::Catalogs, "src", 1, catalogue);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_test_file(target), "old entry");
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(scratch / "cache/catalogs")) {
    names.insert(item.path().filename().string());
  }
  // Only the old src.json remains, so the partly written temporary file was removed.
  EXPECT_EQ(names, (std::set<std::string>{"src.json"}));
}

// Why the cache folder itself cannot hold the cache, as the effective user meets it; nothing for a
// folder that serves or one not made yet. Root lists and writes every folder, so the check runs in a
// child that has given root up; its verdicts come back through a pipe, one line per case.
TEST(CacheFolderFault, SaysWhyTheFolderCannotHoldTheCache) {
  testing::ScratchFolder scratch;
  // 0755 on the scratch folder lets the child, once it is no longer root, reach the entries
  // inside.
  fs::permissions(scratch.path(), fs::perms(0755));
  fs::create_directory(scratch / "folder");
  fs::permissions(scratch / "folder", fs::perms(0777));  // writable by the user the check runs as
  testing::write_test_file(scratch / "a-file", "not a folder", fs::perms(0644));
  fs::create_symlink(scratch / "a-file", scratch / "link-to-file");
  fs::create_directory_symlink(scratch / "folder", scratch / "link-to-folder");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0644), 0);
  fs::create_directory(scratch / "closed");
  fs::permissions(scratch / "closed", fs::perms(0));
  fs::create_directory(scratch / "read-only");
  fs::permissions(scratch / "read-only", fs::perms(0555));
  struct Case {
    fs::path path;
    std::string fault;  // empty: none
  };
  // "a-file/cache" lies under a plain file, so it can never exist; like a folder not yet made, it
  // gives no fault.
  const std::vector<Case> cases = {
      {scratch / "folder", ""},
      {scratch / "link-to-folder", ""},
      {scratch / "never-made", ""},
      {scratch / "a-file/cache", ""},  // under a file: nothing is there
      {scratch / "a-file", "not a folder"},
      {scratch / "link-to-file", "not a folder"},
      {scratch / "fifo", "not a folder"},
      {"/dev/null", "not a folder"},
      {scratch / "closed", "cannot be listed: Permission denied"},
      {scratch / "read-only", "cannot be written: Permission denied"},
  };
  // verdicts[0] is the read end used by the parent, and verdicts[1] the write end used by the
  // child.
  int verdicts[2];
  ASSERT_EQ(::pipe(verdicts), 0);
  const int status = testing::run_in_child([&] {
    // Under root, the child drops supplementary groups, then its group, then its user. The group
    // goes first because once root is given up it can no longer be changed. Status 2 means a step
    // failed.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    std::string lines;
    for (const Case& c : cases) {
      const auto fault = cache_folder_fault(c.path);
      lines += (fault ? fault->text() : std::string()) + "\n";
    }
    // All the lines go out in one write; a short write gives status 3.
    return ::write(verdicts[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) ? 0 : 3;
  });
  ::close(verdicts[1]);
  std::string got;
  char buffer[4096];
  // The loop reads until read returns 0 at end of file, or below 0 on an error.
  for (ssize_t n; (n = ::read(verdicts[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(verdicts[0]);
  fs::permissions(scratch / "closed", fs::perms(0700));
  ASSERT_EQ(status, 0);
  std::string want;
  for (const Case& c : cases) want += c.fault + "\n";
  EXPECT_EQ(got, want);
}

// A caller that reports the failure gets the step, the file and the system's reason; the old entry
// stays and no temporary file is left.
TEST(StoreCacheEntry, GivesTheWritersErrorWithTheSystemsReason) {
  const std::vector<Dataset> catalogue = large_catalogue(3000, 300);
  const struct {
    const char* name;
    // The file already there, which must stay as it was.
    const char* old;
    // Done in the child before the store: what makes the system refuse it.
    std::function<bool()> refuse;
    std::string cause;
  } cases[] = {
      {"a file-size limit", "catalogs/src.json",
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit limit{200000, 200000};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       "File too large (os error 27)"},
      {"a file in place of the sub-folder", "catalogs", [] { return true; }, "{cache}/catalogs is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const fs::path cache = scratch / "cache";
    const fs::path report = scratch / "report";
    testing::write_test_file(cache / c.old, "old entry");
    int status = testing::run_in_child([&] {
      if (!c.refuse()) return 2;
      // A failed store comes back as a Status whose error carries a message and a list of causes,
      // written one per line into the report.
      Status stored = store_cache_entry(cache, CacheKind::Catalogs, "src", 1, catalogue);
      if (stored) return 3;
      std::string text = stored.error().message();
      for (const std::string& cause : stored.error().causes()) text += "\n" + cause;
      testing::write_test_file(report, text);
      return 0;
    });
    ASSERT_EQ(status, 0);
    std::string cause = c.cause;
    // "{cache}" is replaced with this case's cache path, which is only known at run time.
    if (cause.starts_with("{cache}")) cause.replace(0, 7, cache.string());
    EXPECT_EQ(testing::read_test_file(report), "cannot write " + (cache / "catalogs/src.json").string() + "\n" + cause);
    EXPECT_EQ(testing::read_test_file(cache / c.old), "old entry");
    std::set<fs::path> left;
    for (const auto& item : fs::recursive_directory_iterator(cache)) left.insert(item.path());
    // In the size-limit case, catalogs is a folder holding the old src.json. In the second case
    // catalogs is itself the old file, so the set holds that path twice and ends up with a single
    // member.
    EXPECT_EQ(left, (std::set<fs::path>{cache / "catalogs", cache / c.old}));
  }
}

TEST(WriteCacheEntry, NeverWritesOrDeletesThroughALinkedSubFolder) {
  testing::ScratchFolder scratch;
  const fs::path cache = scratch / "cache";
  const fs::path victim = scratch / "victim";
  testing::write_test_file(victim / "src.json", "foreign");
  testing::write_test_file(victim / "src-1.json", "foreign");
  fs::create_directories(cache);
  // Both sub-folders are links to a folder outside the cache that holds files under the very names
  // the cache would use.
  fs::create_directory_symlink(victim, cache / "queries");
  fs::create_directory_symlink(victim, cache / "outages");

  // value_or("") turns a missing report into an empty text, so the find fails and the expectation
  // fails with it.
  EXPECT_NE(cache_folder_problem(cache, CacheKind::Queries).value_or("").find("is a symbolic link"), std::string::npos);
  EXPECT_EQ(cache_folder_problem(cache, CacheKind::Catalogs), std::nullopt);  // missing: made when written

  write_cache_entry(cache, CacheKind::Queries, "src-1", 5, std::vector<Dataset>{minimal("A", "https://a.org")});
  write_cache_entry(cache, CacheKind::Queries, "new", 5, {});
  write_outage_marker(cache, "src", 9);
  // Removals through a linked sub-folder must leave the victim's files in place as well.
  remove_cache_entry(cache, CacheKind::Outages, "src");
  remove_cache_entry(cache, CacheKind::Queries, "src-1");

  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(victim)) names.insert(item.path().filename().string());
  // Neither a new file such as new.json nor any deletion reached the linked folder.
  EXPECT_EQ(names, (std::set<std::string>{"src.json", "src-1.json"}));
  EXPECT_EQ(testing::read_test_file(victim / "src.json"), "foreign");
  EXPECT_EQ(testing::read_test_file(victim / "src-1.json"), "foreign");

  // The cache's own sub-folder is still written and cleaned as usual.
  write_cache_entry(cache, CacheKind::Catalogs, "own", 5, {});
  EXPECT_TRUE(fs::exists(cache / "catalogs/own.json"));
  remove_cache_entry(cache, CacheKind::Catalogs, "own");
  EXPECT_FALSE(fs::exists(cache / "catalogs/own.json"));
}

}  // namespace
}  // namespace quorvane::core
