#pragma once

// The cache command: how full the cache folder is, every catalogue downloaded at once, and the
// program's own files deleted.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_table.h"
#include "core/failure.h"
#include "core/result.h"
#include "core/settings.h"
#include "engine/catalog_job.h"
#include "engine/workers.h"
#include "sources/registry.h"

namespace quorvane::commands {

// `warm` and `clear` carry their own dry-run flag.
core::Status run_cache_command(const cli::CacheAction& action, bool json, core::ColorChoice color);

// "1 catalog", "26 catalogs", "0 catalogs".
std::string catalog_count(std::uint64_t count);

// What `cache info` reports.
struct CacheUse {
  std::filesystem::path path;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t budget = 0;
  // The budget came from QUORVANE_CACHE_MAX_MB rather than the default.
  bool budget_from_env = false;
};

std::string cache_info_text(const CacheUse& use);
// The document, or the error of a path that JSON cannot carry.
core::Result<nlohmann::json> cache_info_json(const CacheUse& use);

// What `cache clear` deleted, or would delete under --dry-run.
struct ClearTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Deletes only what the program wrote: the regular files directly inside queries, catalogs and
// outages, each found and unlinked through a descriptor of its own folder, a folder that is a link
// never being entered. A sub-folder goes when nothing else is left in it, then the cache folder
// under the same condition; anything else (a nested folder, a link, a stranger's file) stays, and
// so do the folders that hold it. The tally counts exactly the files deleted; a dry run walks the
// same way and counts what it would delete.
core::Result<ClearTally> clear_cache_folder(const std::filesystem::path& cache_folder, bool dry_run);

// The success line of `cache clear`: "cleared {path} (41 files, 2.3 MB)".
std::string clear_line(const std::filesystem::path& cache_folder, const ClearTally& tally, bool dry_run);
core::Result<nlohmann::json> cache_clear_json(const std::filesystem::path& cache_folder, const ClearTally& tally,
                                              bool dry_run);

// How one catalogue of `cache warm` went.
struct Downloaded {
  std::uint64_t entries = 0;
};
struct WouldDownload {};
// Downloaded but not stored: why the write failed, with the system's reason. Reported and counted
// as a failed download.
struct NotStored {
  std::string reason;
};
using WarmOutcome = std::variant<Downloaded, WouldDownload, core::FailureKind, NotStored>;

struct WarmEntry {
  std::string_view id;
  WarmOutcome outcome;
};

// The catalogue rows of the registry, in its order.
std::vector<const sources::SourceSpec*> warm_catalogs();

// Downloads every catalogue at once, on a thread of its own each as far as the machine allows (the
// rest wait for a thread that has finished), and waits for all; the entries come back in the order of
// `catalogs`. A job that throws counts as a crashed adapter, one that runs out of memory says so. Fails
// only when the system starts no thread at all.
using WarmJobRunner = engine::CatalogJobAnswer (*)(engine::CatalogJob job);
core::Result<std::vector<WarmEntry>> download_catalogs(const std::vector<const sources::SourceSpec*>& catalogs,
                                                       const core::SourceContext& context,
                                                       const core::ProgressHandle& progress,
                                                       WarmJobRunner runner = engine::refresh_catalog_job,
                                                       const engine::Spawner& spawn = engine::spawn_detached);

nlohmann::json cache_warm_json(const std::vector<WarmEntry>& entries, bool dry_run);
// "{id:<22} 12 entries" or "{id:<22} would download"; nothing for a failure, which is a warning.
std::string warm_line(const WarmEntry& entry);
// The text of a failed catalogue ("timed out", "cannot write …: No space left on device …"), or
// nothing for one that did download or would.
std::optional<std::string> warm_failure(const WarmOutcome& outcome);
// The error of a warm in which some catalogues failed; none when every one did download.
std::optional<core::Error> partial_failure(const std::vector<WarmEntry>& entries);

}  // namespace quorvane::commands
