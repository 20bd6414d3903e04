#pragma once

// Stored answers: per query for the sources asked live, per source for downloaded catalogues.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "core/dataset.h"
#include "sources/registry.h"

namespace quorvane::engine {

// How long a stored answer stays fresh, in seconds.
inline constexpr std::uint64_t query_max_age = 21600;     // six hours
inline constexpr std::uint64_t catalog_max_age = 604800;  // seven days

// Live and family rows keep their answers per query; catalogue rows never do, and a row may opt
// out with its cacheable flag.
bool uses_query_cache(const sources::SourceSpec& spec);

// The query as the cache sees it: words split at Unicode white space, joined by one space,
// lowercased by the full Unicode mapping.
std::string normalize_cache_query(std::string_view query);

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// "<id>-<16 hex digits>": the hash of the id, the normalised query and per_source joined by U+001F.
std::string query_cache_name(std::string_view source_id, std::string_view query, std::uint64_t per_source);

// A stored answer with whether it is too old or of another program version to answer by itself;
// either way it can stand in when asking fails.
struct CachedAnswer {
  std::vector<core::Dataset> datasets;
  bool stale = false;
};

// Whether an entry written at `stored` is stale at `now` (seconds since the epoch, negative before
// it). A stored time in the future counts as age 0. With the clock before the epoch only the
// version decides.
bool entry_is_stale(const core::Entry& entry, std::int64_t now, std::uint64_t max_age);

// The entry stored under this name; nothing when it is missing or unreadable as a list of records.
// Something other than an entry file in its place (a link, a FIFO, a huge file) counts as missing,
// and `notes` (if given) receives why it was passed over.
std::optional<CachedAnswer> read_cache_entry(const std::filesystem::path& cache_dir, core::CacheKind kind,
                                             std::string_view name, std::uint64_t max_age, std::int64_t now,
                                             std::vector<std::string>* notes = nullptr);

// The same with each record handed to `take` as it is read (core::read_cache_file), none kept:
// whether the entry is stale, or nothing when there is none to read.
std::optional<bool> read_cache_entry(const std::filesystem::path& cache_dir, core::CacheKind kind,
                                     std::string_view name, std::uint64_t max_age, std::int64_t now,
                                     std::vector<std::string>* notes, const core::RecordTaker& take);

}  // namespace quorvane::engine
