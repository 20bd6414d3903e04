/*
 * Runs the cache subcommands: run_cache_command resolves the program folders and dispatches to
 * info, clear or warm. Info refuses a cache folder it cannot list, sums the sizes of the listed
 * cache files and prints them as text or JSON. Clear checks that its JSON report can be written,
 * then walks each cache kind's sub-folder through directory handles, counting what it deletes or,
 * in a dry run, would delete. Warm takes the catalogue sources from the registry, checks that the
 * cache can be written, downloads every catalogue on worker threads that answer through a channel
 * tagged with their slot, enforces the cache budget, prints each entry and fails if any catalogue
 * failed.
 */
#include "commands/cache.h"

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <utility>

#include "core/atomic_file.h"
#include "core/cache_budget.h"
#include "core/cache_file.h"
#include "core/channel.h"
#include "core/dir_handle.h"
#include "core/error.h"
#include "core/events.h"
#include "core/fanout_progress.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/memory_reserve.h"
#include "core/net_library.h"
#include "core/output.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"
#include "engine/fanout.h"

namespace quorvane::commands {
namespace {

// A path goes into a JSON document only as valid UTF-8, since a JSON string must carry valid text;
// otherwise the caller gets an error instead of a broken document.
core::Result<std::string> json_path(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!core::is_valid_utf8(text)) return core::fail(core::Error("path contains invalid UTF-8 characters"));
  return text;
}

// The context names the whole cache folder, not the sub-folder or file that failed, and the
// system's errno supplies the reason.
core::Error cannot_remove(const std::filesystem::path& cache_folder, int errnum) {
  return core::Error::from_errno(errnum).context(
      fmt::format("cannot remove {}\n  Try:   check that you can write to it", cache_folder.string()));
}

// JSON is built before anything is written, so a path that JSON cannot carry fails the command
// with nothing printed.
core::Status print_info(const CacheUse& use, bool json, core::ColorChoice color) {
  if (!json) return core::stdout_stream(color).write(cache_info_text(use));
  auto document = cache_info_json(use);
  if (!document) return core::fail(std::move(document).error());
  return core::print_json_document(color, *document);
}

core::Status run_info(const std::filesystem::path& cache_folder, bool json, core::ColorChoice color) {
  // A folder closed to this user, or a file where the folder should be, would list as an empty
  // cache; that is no answer.
  const auto fault = core::cache_folder_fault(cache_folder);
  if (fault && fault->kind == core::CacheFolderFault::Kind::NotAFolder) {
    return core::fail(core::Error(fmt::format(
        "the cache at {} is not a folder\n  Try:   move that file away, or pick another folder with --cache-dir",
        cache_folder.string())));
  }
  if (fault && fault->kind == core::CacheFolderFault::Kind::CannotList) {
    return core::fail(
        core::Error::from_errno(fault->error)
            .context(fmt::format(
                "cannot list the cache at {}\n  Try:   check its permissions, or pick another with --cache-dir",
                cache_folder.string())));
  }
  // The budget falls back to core::default_cache_budget when no setting is present, and
  // budget_from_env records which case applied so the text report can name the variable.
  CacheUse use;
  use.path = cache_folder;
  for (const core::CacheFile& file : core::list_cache_files(cache_folder)) {
    ++use.files;
    use.bytes += file.size;
  }
  use.budget = core::settings().cache_budget.value_or(core::default_cache_budget);
  use.budget_from_env = core::settings().cache_budget.has_value();
  return print_info(use, json, color);
}

core::Status run_clear(const std::filesystem::path& cache_folder, bool dry_run, bool json, core::ColorChoice color) {
  // A report that cannot be written is found out before anything is deleted, not after.
  if (json) {
    if (auto path = json_path(cache_folder); !path) return core::fail(std::move(path).error());
  }
  // A dry run fills the tally too, so the success line and the JSON report carry the same numbers
  // either way.
  auto tally = clear_cache_folder(cache_folder, dry_run);
  if (!tally) return core::fail(std::move(tally).error());
  if (!json) {
    core::emit_success(clear_line(cache_folder, *tally, dry_run));
    return {};
  }
  auto document = cache_clear_json(cache_folder, *tally, dry_run);
  if (!document) return core::fail(std::move(document).error());
  return core::print_json_document(color, *document);
}

// An empty file written and removed where the catalogues go, so that a cache that cannot be written
// fails the command before two dozen downloads are wasted.
core::Status probe_cache(const std::filesystem::path& cache_folder) {
  // The probe goes into the Catalogs sub-folder through core::write_file_atomically, so
  // permissions, a missing folder or a full disk show up here.
  const std::filesystem::path probe = core::cache_path(cache_folder, core::CacheKind::Catalogs, ".probe");
  core::Status written = core::write_file_atomically(probe, "");
  if (written) {
    std::error_code removed;
    // A probe that was written but cannot be removed also fails the command, with the removal's
    // error code used as the errno.
    std::filesystem::remove(probe, removed);
    if (removed) written = core::fail(core::Error::from_errno(removed.value()));
  }
  if (written) return {};
  return core::fail(std::move(written).error().context(
      fmt::format("cannot write the cache at {}\n  Try:   check its permissions, or pick another with --cache-dir",
                  cache_folder.string())));
}

// The write's error on one line, as a warning and a JSON value carry it: "cannot write {path}: No
// space left on device (os error 28)".
std::string error_line(const core::Error& error) {
  // The message comes first, then each cause in order after ": "; for example "cannot write x"
  // with one cause "No space left on device" becomes "cannot write x: No space left on device".
  std::string line = error.message();
  for (const std::string& cause : error.causes()) line.append(": ").append(cause);
  return line;
}

// A successful answer's value becomes the entry count. An error holding a FailureKind is kept as
// it is. Any other error must hold a core::Error, a failed store, and becomes NotStored with its
// one-line text.
WarmOutcome warm_outcome(engine::CatalogJobAnswer answer) {
  if (answer) return Downloaded{answer.value()};
  if (auto* failure = std::get_if<core::FailureKind>(&answer.error())) return std::move(*failure);
  return NotStored{error_line(std::get<core::Error>(answer.error()))};
}

// In text mode, failed entries go through core::warn and are skipped, so stdout lists only
// downloaded or would-download rows; the first failed write stops the listing and is returned.
// JSON mode prints one document that includes the failures.
core::Status print_warm(const std::vector<WarmEntry>& entries, bool dry_run, bool json, core::ColorChoice color) {
  if (json) return core::print_json_document(color, cache_warm_json(entries, dry_run));
  const core::StyledWriter out = core::stdout_stream(color);
  for (const WarmEntry& entry : entries) {
    if (auto failure = warm_failure(entry.outcome)) {
      core::warn(fmt::format("{}: {}", entry.id, *failure));
      continue;
    }
    if (core::Status written = out.write(warm_line(entry)); !written) return written;
  }
  return {};
}

core::Status run_warm(bool dry_run, bool json, core::ColorChoice color) {
  const std::vector<const sources::SourceSpec*> catalogs = warm_catalogs();
  std::vector<WarmEntry> entries;
  // A dry run lists every catalogue as WouldDownload without building a run context or touching
  // the network.
  if (dry_run) {
    for (const sources::SourceSpec* spec : catalogs) entries.push_back(WarmEntry{spec->id, WouldDownload{}});
    return print_warm(entries, dry_run, json, color);
  }

  auto built = core::build_run_context();
  if (!built) return core::fail(std::move(built).error());
  const core::RunContext& run = *built;
  // The probe runs before the progress bar starts, so an unwritable cache stops the command before
  // anything is downloaded.
  if (core::Status probed = probe_cache(run.cache_dir); !probed) return probed;

  core::emit_stage(fmt::format("downloading {}", catalog_count(catalogs.size())));
  core::ProgressHandle progress = core::fanout_progress(catalogs.size(), "catalogs");
  const core::SourceContext context = core::source_context(run, true);
  auto downloaded = download_catalogs(catalogs, context, progress);
  // The progress bar is cleared and released before any entry is printed.
  progress.finish_and_clear();
  progress.release();
  if (!downloaded) return core::fail(std::move(downloaded).error());
  entries = std::move(downloaded).value();
  // The budget is enforced only after every download has landed, so the new catalogues count
  // toward it.
  core::enforce_cache_budget(run.cache_dir);
  if (core::net_library_failed()) return core::fail(core::net_library_error());

  if (core::Status printed = print_warm(entries, dry_run, json, color); !printed) return printed;
  // The rows are printed first, and any failed catalogue still fails the command; the success line
  // appears only when every catalogue downloaded.
  if (auto partial = partial_failure(entries)) return core::fail(std::move(*partial));
  core::emit_success(fmt::format("{} downloaded", catalog_count(catalogs.size())));
  return {};
}

// Deletes (or counts) the regular files of one sub-folder, then the sub-folder if that emptied it.
core::Status clear_sub_folder(const core::DirHandle& cache, std::string_view name,
                              const std::filesystem::path& cache_folder, bool dry_run, ClearTally& tally) {
  auto opened = cache.open_child(name);
  // In a dry run any failure to open counts as nothing to delete, so a dry run never fails here.
  if (!opened) {
    const int err = opened.error();
    // Missing, a link, or not a folder at all: nothing of ours is there to delete.
    if (err == ENOENT || err == ELOOP || err == ENOTDIR || dry_run) return {};
    return core::fail(cannot_remove(cache_folder, err));
  }
  const core::DirHandle& folder = *opened;
  // Only regular files are touched. A file that vanished between listing and unlinking (ENOENT) is
  // skipped and not counted, so the tally holds only the files this call deleted.
  for (const core::DirFile& file : folder.regular_files()) {
    if (!dry_run) {
      const int err = folder.remove_file(file.name);
      if (err == ENOENT) continue;
      if (err != 0) return core::fail(cannot_remove(cache_folder, err));
    }
    ++tally.files;
    tally.bytes += file.size;
  }
  // A dry run never tries to remove the sub-folder.
  if (dry_run) return {};
  const int err = cache.remove_child_folder(name);
  // Whatever else the folder holds keeps it, and a folder swapped for something else is left alone.
  if (err == 0 || err == ENOENT || err == ENOTEMPTY || err == EEXIST || err == ENOTDIR) return {};
  return core::fail(cannot_remove(cache_folder, err));
}

}  // namespace

std::string catalog_count(std::uint64_t count) {
  return count == 1 ? std::string("1 catalog") : fmt::format("{} catalogs", count);
}

// Two lines: the path, then the file count and sizes; the ", set by QUORVANE_CACHE_MAX_MB" suffix
// appears only when budget_from_env is set. The files maximum is the fixed core::max_cache_files,
// not a measured value.
std::string cache_info_text(const CacheUse& use) {
  return fmt::format("{}\n{} files, {} of {} budget{} ({} files max)\n", use.path.string(), use.files,
                     core::human_size(use.bytes), core::human_size(use.budget),
                     use.budget_from_env ? ", set by QUORVANE_CACHE_MAX_MB" : "", core::max_cache_files);
}

core::Result<nlohmann::json> cache_info_json(const CacheUse& use) {
  auto path = json_path(use.path);
  if (!path) return core::fail(std::move(path).error());
  nlohmann::json document = nlohmann::json::object();
  document["budget_bytes"] = use.budget;
  document["budget_files"] = core::max_cache_files;
  document["bytes"] = use.bytes;
  document["files"] = use.files;
  document["path"] = *path;
  document["schema"] = "quorvane-cache-info/1";
  return document;
}

// A cache folder that is missing or not a folder gives an empty tally, not an error; in a dry run,
// so does any failure to open it.
core::Result<ClearTally> clear_cache_folder(const std::filesystem::path& cache_folder, bool dry_run) {
  ClearTally tally;
  auto opened = core::DirHandle::open(cache_folder);
  if (!opened) {
    const int err = opened.error();
    if (err == ENOENT || err == ENOTDIR || dry_run) return tally;
    return core::fail(cannot_remove(cache_folder, err));
  }
  // Sub-folders are visited in core::cache_kinds order, and the first failure stops the walk,
  // leaving later kinds untouched and returning no tally.
  for (core::CacheKind kind : core::cache_kinds) {
    core::Status cleared = clear_sub_folder(*opened, core::cache_folder_name(kind), cache_folder, dry_run, tally);
    if (!cleared) return core::fail(std::move(cleared).error());
  }
  // Anything left in it keeps the folder; that is no failure.
  if (!dry_run) (void)::rmdir(cache_folder.c_str());
  return tally;
}

// For a dry run that found 3 files this reads "would clear {path} (3 files, …)".
std::string clear_line(const std::filesystem::path& cache_folder, const ClearTally& tally, bool dry_run) {
  return fmt::format("{} {} ({} files, {})", dry_run ? "would clear" : "cleared", cache_folder.string(), tally.files,
                     core::human_size(tally.bytes));
}

// The dry_run field tells a reader whether the counts were deleted or only found.
core::Result<nlohmann::json> cache_clear_json(const std::filesystem::path& cache_folder, const ClearTally& tally,
                                              bool dry_run) {
  auto path = json_path(cache_folder);
  if (!path) return core::fail(std::move(path).error());
  nlohmann::json document = nlohmann::json::object();
  document["bytes"] = tally.bytes;
  document["dry_run"] = dry_run;
  document["files"] = tally.files;
  document["path"] = *path;
  document["schema"] = "quorvane-cache-clear/1";
  return document;
}

// The entries built later view these specs' ids as string_views, so the registry must outlive
// them.
std::vector<const sources::SourceSpec*> warm_catalogs() {
  std::vector<const sources::SourceSpec*> rows;
  for (const sources::SourceSpec& spec : sources::source_registry()) {
    if (sources::is_catalog_kind(sources::kind_tag(spec.kind))) rows.push_back(&spec);
  }
  return rows;
}

core::Result<std::vector<WarmEntry>> download_catalogs(const std::vector<const sources::SourceSpec*>& catalogs,
                                                       const core::SourceContext& context,
                                                       const core::ProgressHandle& progress, WarmJobRunner runner,
                                                       const engine::Spawner& spawn) {
  using Answer = std::pair<std::size_t, engine::CatalogJobAnswer>;
  // Each task sends its slot index with its answer, so answers that arrive in completion order
  // still land in catalogue order.
  auto channel = core::make_channel<Answer>();
  std::vector<std::function<void()>> tasks;
  tasks.reserve(catalogs.size());
  for (std::size_t i = 0; i < catalogs.size(); ++i) {
    engine::CatalogJob job{*catalogs[i], context, progress};
    // Each task holds its own copy of the sender and owns its job; mutable lets the job be moved
    // into the runner.
    tasks.emplace_back([i, runner, sender = channel.sender, job = std::move(job)]() mutable {
      try {
        (void)sender.send(Answer{i, runner(std::move(job))});
      } catch (const std::bad_alloc&) {
        // The memory reserve is refilled before the out-of-memory answer is built and sent.
        core::refill_memory_reserve();
        (void)sender.send(Answer{i, core::fail(core::out_of_memory())});
      }
      // Anything else sends nothing: the entry stays a crashed adapter.
    });
  }
  // The original sender is dropped here so that, once every task's copy is gone, the channel
  // disconnects and the receive loop below ends.
  channel.sender.release();
  // Every task ends before this returns (the channel disconnects only then), so the context they
  // refer to outlives them.
  if (engine::run_on_workers(std::move(tasks), spawn).threads == 0 && !catalogs.empty()) {
    // Zero threads is an error only when there was work to do; an empty catalogue list gives an
    // empty entry list.
    return core::fail(engine::no_worker_error());
  }

  // An entry that no answer reaches is a job that ended without one.
  std::vector<WarmEntry> entries;
  entries.reserve(catalogs.size());
  for (const sources::SourceSpec* spec : catalogs) {
    // Every slot starts as a crashed adapter, and only an answer from its task replaces it.
    entries.push_back(WarmEntry{spec->id, core::FailureKind::shape("the adapter crashed")});
  }
  // The receive overwrites this placeholder; its initial success value is never read.
  Answer answer{0, std::uint64_t{0}};
  while (channel.receiver.receive(answer) == core::Received::Message) {
    // An answer whose index is out of range is dropped, not written past the vector.
    if (answer.first < entries.size()) entries[answer.first].outcome = warm_outcome(std::move(answer.second));
  }
  return entries;
}

// Each item carries "entries" for a download, "error" for a failure, and "entries": null for a
// would-download entry from a dry run.
nlohmann::json cache_warm_json(const std::vector<WarmEntry>& entries, bool dry_run) {
  nlohmann::json catalogs = nlohmann::json::array();
  for (const WarmEntry& entry : entries) {
    nlohmann::json item = nlohmann::json::object();
    item["id"] = entry.id;
    if (const auto* downloaded = std::get_if<Downloaded>(&entry.outcome)) {
      item["entries"] = downloaded->entries;
    } else if (auto failure = warm_failure(entry.outcome)) {
      item["error"] = std::move(*failure);
    } else {
      item["entries"] = nullptr;
    }
    catalogs.push_back(std::move(item));
  }
  nlohmann::json document = nlohmann::json::object();
  document["catalogs"] = std::move(catalogs);
  document["dry_run"] = dry_run;
  document["schema"] = "quorvane-cache-warm/1";
  return document;
}

std::string warm_line(const WarmEntry& entry) {
  if (const auto* downloaded = std::get_if<Downloaded>(&entry.outcome)) {
    return fmt::format("{:<22} {} entries\n", entry.id, downloaded->entries);
  }
  if (std::holds_alternative<WouldDownload>(entry.outcome)) return fmt::format("{:<22} would download\n", entry.id);
  return {};
}

// FailureKind is rendered through display(), and NotStored gives its stored reason.
std::optional<std::string> warm_failure(const WarmOutcome& outcome) {
  if (const auto* failure = std::get_if<core::FailureKind>(&outcome)) return failure->display();
  if (const auto* not_stored = std::get_if<NotStored>(&outcome)) return not_stored->reason;
  return std::nullopt;
}

// Failing ids are joined with ", " in entry order; two failures out of 26 give "2 of 26 catalogs
// failed to download: a, b".
std::optional<core::Error> partial_failure(const std::vector<WarmEntry>& entries) {
  std::string failed;
  std::size_t count = 0;
  for (const WarmEntry& entry : entries) {
    if (!warm_failure(entry.outcome)) continue;
    if (count++ > 0) failed += ", ";
    failed += entry.id;
  }
  if (count == 0) return std::nullopt;
  return core::Error(fmt::format(
      "{} of {} failed to download: {}\n  Try:   run `quorvane cache warm` again later; searches still use what "
      "did download",
      count, catalog_count(entries.size()), failed));
}

// The program folders are resolved before dispatch, so warm, which then uses the run context's
// cache folder, also fails when they cannot be found.
core::Status run_cache_command(const cli::CacheAction& action, bool json, core::ColorChoice color) {
  auto folders = core::program_folders();
  if (!folders) return core::fail(std::move(folders).error());
  if (const auto* warm = std::get_if<cli::Warm>(&action)) return run_warm(warm->dry_run, json, color);
  if (const auto* clear = std::get_if<cli::Clear>(&action))
    return run_clear(folders->cache, clear->dry_run, json, color);
  return run_info(folders->cache, json, color);
}

}  // namespace quorvane::commands
