#pragma once

// The files a dataset's metadata lists under "distribution" (and "distributions"): bare addresses,
// objects with a name, format, size, checksum and one or more addresses, or references to graph
// nodes that hold them. Nothing here fetches a file.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonld.h"

namespace quorvane::core {

// One listed file. Every field is optional; a record has at least one.
struct FileEntry {
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> name;
  std::optional<std::string> format;
  // "contentSize" as written when it could not be read as a size; shown to people, never in JSON.
  std::optional<std::string> size_text;
  // "sha256:<64 hex digits>" or "md5:<32 hex digits>", lower case.
  std::optional<std::string> checksum;
  std::optional<std::string> url;
  // What a file set contains, such as its include pattern.
  std::optional<std::string> includes;

  bool operator==(const FileEntry&) const = default;
};

// The distribution values of the node, "distribution" first, then "distributions"; a list adds its
// elements, any other value itself, and references are replaced by the graph nodes they name. The
// values point into the node or its graph.
std::vector<const nlohmann::json*> collect_distributions(const DatasetNode& node);

// The next record from position `at` on, which it advances; values that give no field are passed
// over. None when the list is used up.
std::optional<FileEntry> read_distribution_file(const DatasetNode& node,
                                                const std::vector<const nlohmann::json*>& values, std::size_t& at);

// A size written with a unit: "1.5 GB", "2 KiB", "500MB", "10 bytes". Decimal units are powers of
// 1000, binary ones of 1024; a bare number, an unknown unit or a malformed number gives none.
std::optional<std::uint64_t> size_with_units(std::string_view text);

}  // namespace quorvane::core
