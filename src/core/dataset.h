#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

class JsonWriter;

// One search result or catalogue row. Fields stay in this order: the cache files and the search
// document write them in it.
struct Dataset {
  std::string title;
  std::string url;
  std::optional<std::string> description;
  std::optional<std::string> publisher;
  std::optional<std::string> doi;
  std::optional<std::string> license;
  std::optional<std::string> updated;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> popularity;
  std::vector<std::string> aliases;

  bool operator==(const Dataset&) const = default;
};

// The record's members in field order, absent fields and an empty alias list left out, inside an
// object the caller opens and closes: the search report adds members of its own after them. Cache
// entries and the report differ only in the writer's style.
void write_dataset_members(JsonWriter& json, const Dataset& dataset);

// Starts a record from a raw title (cleaned) and a raw link (trimmed).
Dataset new_dataset(std::string_view title, std::string_view url);

// Replaces the description by the clipped, cleaned text, or clears it.
Dataset set_description(Dataset dataset, std::optional<std::string> text);

// The record when it has a title and a usable web link, else nothing.
std::optional<Dataset> finish_dataset(Dataset dataset);

// A record read back from a cache file, which anyone may have edited: finish_dataset's test plus
// the rules the network path gives every text. Invisible characters (zero-width marks, direction
// overrides) are dropped from the texts, and a link holding one is unusable.
std::optional<Dataset> recheck_stored_dataset(Dataset dataset);

}  // namespace quorvane::core
