#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cache_file.h"
#include "core/http.h"

namespace quorvane::core {

// What an entry's "value" must be for the file to be readable.
enum class EntryValue { List, Null };

// Reads an entry's text strictly: anything malformed, a duplicate key, a wrong type or a value of
// the other form gives nothing. Records that fail the checks of fresh records are dropped.
std::optional<Entry> parse_entry(std::string_view text, EntryValue expected);

// The largest entry file that is read back. An entry holds less than the decoded body it was made
// from, so every catalogue that can be downloaded can also be read; a bigger file is none the
// cache wrote.
inline constexpr std::size_t entry_file_limit = body_decoded_limit;

// parse_entry over a whole file, read only when it is a regular file of the user's own within
// entry_file_limit (read_own_file_at); anything else, and a missing, unreadable or non-UTF-8 file,
// gives nothing. The folders on the way are the caller's to trust.
std::optional<Entry> read_entry_file(const std::filesystem::path& path, EntryValue expected);

// The entry `name` of that kind in the cache folder, read as read_entry_file does but inside the
// sub-folder's own descriptor, and nothing when the sub-folder is not the cache's own
// (cache_folder_problem says why). When something other than an entry file stands in the entry's
// place, `refusal` (if given) receives why it was passed over; a missing or malformed entry leaves
// it untouched.
std::optional<Entry> read_cache_file(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                                     EntryValue expected, std::string* refusal = nullptr);

// Takes the records of a list entry one at a time, in order, each as parse_entry would keep it.
// The record is the reader's own and is reused for the next one: copy what must stay.
using RecordTaker = std::function<void(const Dataset&)>;

// read_cache_file for a list entry whose records are handed to `take` as they are read instead of
// kept, so that a whole catalogue need not stand in memory to be searched. The entry comes back
// with an empty list. An entry found unreadable part way gives nothing after some of its records
// were taken: the taker drops what it kept from them.
std::optional<Entry> read_cache_file(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                                     const RecordTaker& take, std::string* refusal = nullptr);

}  // namespace quorvane::core
