#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/cache_file.h"

namespace quorvane::core {

// What an entry's "value" must be for the file to be readable.
enum class EntryValue { List, Null };

// Reads an entry's text strictly: anything malformed, a duplicate key, a wrong type or a value of
// the other form gives nothing. Records that fail the checks of fresh records are dropped.
std::optional<Entry> parse_entry(std::string_view text, EntryValue expected);

// parse_entry over a whole file; a missing, unreadable or non-UTF-8 file gives nothing.
std::optional<Entry> read_entry_file(const std::filesystem::path& path, EntryValue expected);

}  // namespace quorvane::core
