/*
 * Tests the cache command's pieces. These are count wording, the info and clear reports in text
 * and JSON, clear_cache_folder on real scratch folders that mix the program's files with links and
 * foreign files, choosing and reporting catalogs to warm, and download_catalogs. For
 * download_catalogs, a gate proves that all jobs run at once, and a thread starter that always
 * refuses proves that no job runs.
 */
#include "commands/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/fanout_progress.h"
#include "core/run_context.h"
#include "support/scratch_folder.h"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::ScratchFolder;
using testing::write_test_file;

// Only 1 takes the singular; 0 is plural.
TEST(CatalogCount, OneIsSingularEveryOtherCountPlural) {
  EXPECT_EQ(catalog_count(0), "0 catalogs");
  EXPECT_EQ(catalog_count(1), "1 catalog");
  EXPECT_EQ(catalog_count(26), "26 catalogs");
}

// Sizes under 1000 bytes print in B; from 1000 they print in decimal KB or MB with one decimal.
// The file count is not made singular. When the budget came from the environment, the variable is
// named, and the 2000-file cap is printed in every case.
TEST(CacheInfo, TextSizesAndWhereTheBudgetCameFrom) {
  struct Case {
    std::uint64_t files, bytes, budget;
    bool from_env;
    const char* second_line;
  };
  const Case cases[] = {
      {0, 0, 30'000'000, false, "0 files, 0 B of 30.0 MB budget (2000 files max)"},
      {1, 312, 30'000'000, false, "1 files, 312 B of 30.0 MB budget (2000 files max)"},
      {3, 999, 30'000'000, false, "3 files, 999 B of 30.0 MB budget (2000 files max)"},
      {3, 1000, 30'000'000, false, "3 files, 1.0 KB of 30.0 MB budget (2000 files max)"},
      {41, 1'500'000, 5'000'000, true,
       "41 files, 1.5 MB of 5.0 MB budget, set by QUORVANE_CACHE_MAX_MB (2000 files max)"},
  };
  for (const auto& c : cases) {
    const CacheUse use{"/home/u/.cache/quorvane", c.files, c.bytes, c.budget, c.from_env};
    EXPECT_EQ(cache_info_text(use), std::string("/home/u/.cache/quorvane\n") + c.second_line + "\n");
  }
}

// budget_files is 2000 even though CacheUse carries no file cap. A path whose bytes are not valid
// UTF-8 makes both the info and the clear document fail, not emit a path.
TEST(CacheInfo, JsonDocumentAndAPathJsonCannotCarry) {
  auto document = cache_info_json(CacheUse{"/c", 2, 10, 5'000'000, true});
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(
      document->dump(),
      R"({"budget_bytes":5000000,"budget_files":2000,"bytes":10,"files":2,"path":"/c","schema":"quorvane-cache-info/1"})");

  const fs::path broken = std::string("/c/\xff\xfe");
  auto refused = cache_info_json(CacheUse{broken, 0, 0, 1, false});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
  auto refused_clear = cache_clear_json(broken, ClearTally{}, false);
  ASSERT_FALSE(refused_clear.ok());
  EXPECT_EQ(refused_clear.error().message(), "path contains invalid UTF-8 characters");
}

// A real clear says "cleared" and a dry run says "would clear"; 2,300,000 bytes print as 2.3 MB.
TEST(CacheClear, LineAndDocument) {
  EXPECT_EQ(clear_line("/h/.cache/quorvane", ClearTally{41, 2'300'000}, false),
            "cleared /h/.cache/quorvane (41 files, 2.3 MB)");
  EXPECT_EQ(clear_line("/h/.cache/quorvane", ClearTally{0, 0}, true), "would clear /h/.cache/quorvane (0 files, 0 B)");
  auto document = cache_clear_json("/c", ClearTally{3, 999}, true);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document->dump(),
            R"({"bytes":999,"dry_run":true,"files":3,"path":"/c","schema":"quorvane-cache-clear/1"})");
}

// A cache folder as the program leaves it, plus what a user or another program put beside it.
struct MixedCache {
  ScratchFolder scratch;
  // These initializers read scratch, which works because scratch is declared first and so is
  // constructed first.
  fs::path cache = scratch / "cache";
  fs::path outside = scratch / "outside";

  MixedCache() {
    // The program's own files are the four directly inside queries, catalogs and outages, with 5 +
    // 2 + 10 + 3 = 20 bytes. The nested file, the links and notes.txt at the top level must
    // survive.
    write_test_file(cache / "queries/q1.json", "12345");
    write_test_file(cache / "queries/.q2.json.tmp-1", "12");  // a leftover temporary file
    write_test_file(cache / "catalogs/imf.json", "1234567890");
    write_test_file(cache / "outages/ecb.json", "123");
    write_test_file(cache / "queries/nested/keep.json", "nested");
    write_test_file(outside / "precious.json", "precious");
    // One link points at a folder outside the cache and one at a file there. Both links and their
    // targets must be left in place.
    fs::create_directory_symlink(outside, cache / "catalogs/linked");
    fs::create_symlink(outside / "precious.json", cache / "outages/file-link.json");
    write_test_file(cache / "notes.txt", "mine");
  }
};

// Expects the 4 files and 20 bytes traced in MixedCache.
TEST(CacheClear, DeletesOnlyTheProgramsFilesAndCountsExactlyThose) {
  MixedCache mixed;
  auto tally = clear_cache_folder(mixed.cache, false);
  ASSERT_TRUE(tally.ok()) << tally.error().message();
  EXPECT_EQ(tally->files, 4u);
  EXPECT_EQ(tally->bytes, 20u);

  for (const char* gone : {"queries/q1.json", "queries/.q2.json.tmp-1", "catalogs/imf.json", "outages/ecb.json"}) {
    // symlink_status checks the entry itself, without following any link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mixed.cache / gone))) << gone;
  }
  EXPECT_EQ(read_test_file(mixed.cache / "queries/nested/keep.json"), "nested");
  EXPECT_TRUE(fs::is_symlink(mixed.cache / "catalogs/linked"));
  EXPECT_TRUE(fs::is_symlink(mixed.cache / "outages/file-link.json"));
  EXPECT_EQ(read_test_file(mixed.outside / "precious.json"), "precious");
  EXPECT_EQ(read_test_file(mixed.cache / "notes.txt"), "mine");
}

// The dry run goes first on the same tree, so equal figures from the real run show that the dry
// run removed nothing it counted.
TEST(CacheClear, DryRunReportsTheSameFiguresAndDeletesNothing) {
  MixedCache mixed;
  auto dry = clear_cache_folder(mixed.cache, true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(read_test_file(mixed.cache / "queries/q1.json"), "12345");
  EXPECT_EQ(read_test_file(mixed.cache / "catalogs/imf.json"), "1234567890");
  auto real = clear_cache_folder(mixed.cache, false);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(dry->files, real->files);
  EXPECT_EQ(dry->bytes, real->bytes);
}

// outages is replaced by a link to a folder holding foreign work. In both modes only q.json is
// counted. After the real run, queries is gone but the link stays.
TEST(CacheClear, ASubFolderThatIsALinkIsNeverEntered) {
  ScratchFolder scratch;
  write_test_file(scratch / "elsewhere/work.json", "someone's work");
  write_test_file(scratch / "cache/queries/q.json", "q");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "cache/outages");

  for (bool dry_run : {true, false}) {
    auto tally = clear_cache_folder(scratch / "cache", dry_run);
    ASSERT_TRUE(tally.ok());
    EXPECT_EQ(tally->files, 1u) << "dry run " << dry_run;
  }
  EXPECT_EQ(read_test_file(scratch / "elsewhere/work.json"), "someone's work");
  EXPECT_TRUE(fs::is_symlink(scratch / "cache/outages"));
  EXPECT_FALSE(fs::exists(scratch / "cache/queries"));
}

// Once its files are gone, each emptied subfolder and the cache root itself are removed, including
// the already empty outages. The byte total is 1 + 2 = 3.
TEST(CacheClear, AnEmptiedCacheGoesWithItsFolders) {
  ScratchFolder scratch;
  write_test_file(scratch / "cache/queries/q.json", "q");
  write_test_file(scratch / "cache/catalogs/c.json", "cc");
  fs::create_directories(scratch / "cache/outages");
  auto tally = clear_cache_folder(scratch / "cache", false);
  ASSERT_TRUE(tally.ok());
  EXPECT_EQ(tally->files, 2u);
  EXPECT_EQ(tally->bytes, 3u);
  EXPECT_FALSE(fs::exists(scratch / "cache"));
}

// A cache folder that does not exist yields zero files and zero bytes in both modes, not an error.
TEST(CacheClear, AMissingCacheIsNothingToClear) {
  ScratchFolder scratch;
  for (bool dry_run : {true, false}) {
    auto tally = clear_cache_folder(scratch / "never-made", dry_run);
    ASSERT_TRUE(tally.ok());
    EXPECT_EQ(tally->files, 0u);
    EXPECT_EQ(tally->bytes, 0u);
  }
}

TEST(CacheClear, AFolderThatCannotBeOpenedFailsTheClearButNotTheDryRun) {
  ScratchFolder scratch;
  // The dry run treats the unopenable path as nothing to clear. The real run fails with a hint,
  // and its single cause is the system's error text.
  const fs::path unreachable = scratch / std::string(300, 'x');  // longer than any file name may be
  EXPECT_TRUE(clear_cache_folder(unreachable, true).ok());
  auto failed = clear_cache_folder(unreachable, false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "cannot remove " + unreachable.string() + "\n  Try:   check that you can write to it");
  ASSERT_EQ(failed.error().causes().size(), 1u);
  EXPECT_TRUE(failed.error().causes()[0].starts_with("File name too long")) << failed.error().causes()[0];
}

// The expected list is derived from the registry filtered by catalog kind, so the test follows
// registry changes. The non-empty check keeps an empty registry from passing.
TEST(CacheWarm, ChoosesEveryCatalogueRowInRegistryOrder) {
  std::vector<std::string_view> expected;
  for (const auto& spec : sources::source_registry()) {
    if (sources::is_catalog_kind(sources::kind_tag(spec.kind))) expected.push_back(spec.id);
  }
  std::vector<std::string_view> chosen;
  for (const auto* spec : warm_catalogs()) chosen.push_back(spec->id);
  EXPECT_EQ(chosen, expected);
  EXPECT_FALSE(chosen.empty());
}

// Downloaded prints its count without a singular ("1 entries"), with the id padded to a column.
// Failures and NotStored print no line, but warm_failure gives their text. Shape failures gain the
// prefix "returned an unexpected shape: ". In the dry-run JSON, entries is null. partial_failure
// counts both failures and NotStored, 3 of 5 here, and lists their ids in input order.
TEST(CacheWarm, LinesDocumentAndPartialFailure) {
  const std::vector<WarmEntry> mixed = {
      {"imf", Downloaded{312}},
      {"oecd", core::FailureKind::timeout()},
      {"ecb", Downloaded{1}},
      {"bis", core::FailureKind::shape("the catalog came back empty")},
      {"worldbank", NotStored{"cannot write /c/catalogs/worldbank.json: No space left on device (os error 28)"}},
  };
  EXPECT_EQ(warm_line(mixed[0]), "imf                    312 entries\n");
  EXPECT_EQ(warm_line(mixed[2]), "ecb                    1 entries\n");
  EXPECT_EQ(warm_line(mixed[1]), "");
  EXPECT_EQ(warm_line(mixed[4]), "");
  EXPECT_EQ(warm_failure(mixed[1].outcome), "timed out");
  EXPECT_EQ(warm_failure(mixed[4].outcome),
            "cannot write /c/catalogs/worldbank.json: No space left on device (os error 28)");
  EXPECT_EQ(warm_failure(mixed[0].outcome), std::nullopt);
  EXPECT_EQ(warm_failure(WouldDownload{}), std::nullopt);
  EXPECT_EQ(warm_line(WarmEntry{"planetary-computer", WouldDownload{}}), "planetary-computer     would download\n");

  EXPECT_EQ(cache_warm_json(mixed, false).dump(),
            R"({"catalogs":[{"entries":312,"id":"imf"},{"error":"timed out","id":"oecd"},{"entries":1,"id":"ecb"},)"
            R"({"error":"returned an unexpected shape: the catalog came back empty","id":"bis"},)"
            R"x({"error":"cannot write /c/catalogs/worldbank.json: No space left on device (os error 28)",)x"
            R"("id":"worldbank"}],"dry_run":false,"schema":"quorvane-cache-warm/1"})");
  EXPECT_EQ(cache_warm_json({{"imf", WouldDownload{}}}, true).dump(),
            R"({"catalogs":[{"entries":null,"id":"imf"}],"dry_run":true,"schema":"quorvane-cache-warm/1"})");

  auto partial = partial_failure(mixed);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->message(),
            "3 of 5 catalogs failed to download: oecd, bis, worldbank\n  Try:   run `quorvane cache warm` again later; "
            "searches "
            "still use what did download");
  auto single = partial_failure({{"imf", core::FailureKind::offline()}});
  ASSERT_TRUE(single.has_value());
  EXPECT_TRUE(single->message().starts_with("1 of 1 catalog failed to download: imf\n")) << single->message();
  EXPECT_FALSE(partial_failure({{"imf", Downloaded{3}}, {"ecb", WouldDownload{}}}).has_value());
}

// Jobs that each wait until every job has started: they finish only when all run at once.
struct StartGate {
  std::mutex mutex;
  std::condition_variable all_in;
  std::size_t started = 0;
  std::size_t expected = 0;
};
StartGate* gate = nullptr;

// After the gate, each job advances and releases its progress, then answers by id. One id throws,
// one answers with a 503 status, and one reports a write error with a cause. Every other id
// returns its id length as the entry count, so "imf" gives 3.
engine::CatalogJobAnswer gated_job(engine::CatalogJob job) {
  {
    std::unique_lock lock(gate->mutex);
    ++gate->started;
    gate->all_in.notify_all();
    // wait_for with a predicate returns false only if the timeout passes while the predicate is
    // still false.
    if (!gate->all_in.wait_for(lock, std::chrono::seconds(10), [] { return gate->started == gate->expected; })) {
      return core::fail(core::FailureKind::timeout());
    }
  }
  job.progress.advance();
  job.progress.release();
  if (job.source.id == "ecb") throw std::runtime_error("a reader gave up");
  if (job.source.id == "oecd") return core::fail(core::FailureKind::status(503));
  if (job.source.id == "bis") {
    return core::fail(core::Error("cannot write /c/catalogs/bis.json", {"File too large (os error 27)"}));
  }
  return static_cast<std::uint64_t>(job.source.id.size());
}

// Entries come back in the order the sources were chosen, not the order they finished. The
// position of 4 shows each job advanced once. A thrown exception becomes a shape failure, and an
// error with a cause becomes NotStored with "message: cause".
TEST(CacheWarm, EveryDownloadRunsAtOnceAndComesBackInRegistryOrder) {
  ScratchFolder scratch;
  core::RunContext run{core::Credentials{}, scratch.path(), nullptr};
  const core::SourceContext context = core::source_context(run, true);
  std::vector<const sources::SourceSpec*> chosen;
  for (const char* id : {"imf", "oecd", "ecb", "bis"}) chosen.push_back(sources::find_source(id));
  ASSERT_TRUE(std::all_of(chosen.begin(), chosen.end(), [](auto* spec) { return spec != nullptr; }));

  StartGate local;
  local.expected = chosen.size();
  gate = &local;
  auto progress =
      core::ProgressHandle(std::make_shared<core::ProgressDisplay>(chosen.size(), core::DrawTarget::Hidden));
  auto entries = download_catalogs(chosen, context, progress, gated_job);
  gate = nullptr;
  ASSERT_TRUE(entries.ok());

  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ(progress.position(), 4u);
  const std::vector<std::string_view> ids{(*entries)[0].id, (*entries)[1].id, (*entries)[2].id, (*entries)[3].id};
  EXPECT_EQ(ids, (std::vector<std::string_view>{"imf", "oecd", "ecb", "bis"}));
  EXPECT_EQ(std::get<Downloaded>((*entries)[0].outcome).entries, 3u);
  EXPECT_EQ(std::get<core::FailureKind>((*entries)[1].outcome).display(), "answered HTTP 503");
  EXPECT_EQ(std::get<core::FailureKind>((*entries)[2].outcome).display(),
            "returned an unexpected shape: the adapter crashed");
  EXPECT_EQ(std::get<NotStored>((*entries)[3].outcome).reason,
            "cannot write /c/catalogs/bis.json: File too large (os error 27)");
}

// The last argument is a thread starter that always reports failure. download_catalogs must then
// fail with the process-limit hint and never call the job. asked is static so the captureless
// lambda can use it.
TEST(CacheWarm, NoThreadAtAllNamesTheLimitOnProcessesAndRunsNoDownload) {
  ScratchFolder scratch;
  core::RunContext run{core::Credentials{}, scratch.path(), nullptr};
  const core::SourceContext context = core::source_context(run, true);
  const std::vector<const sources::SourceSpec*> chosen{sources::find_source("imf"), sources::find_source("oecd")};
  ASSERT_TRUE(chosen[0] != nullptr && chosen[1] != nullptr);
  static std::atomic<int> asked = 0;
  auto refused = download_catalogs(
      chosen, context, core::ProgressHandle(),
      [](engine::CatalogJob) -> engine::CatalogJobAnswer {
        ++asked;
        return std::uint64_t{1};
      },
      [](const std::function<void()>&) { return false; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "no source could be asked: the system refused to start a thread\n  Try:   end some programs or raise "
            "the limit on processes (ulimit -u), then run the command again");
  EXPECT_EQ(asked.load(), 0);
}

}  // namespace
}  // namespace quorvane::commands
