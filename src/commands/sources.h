#pragma once

// The `sources` command: every registry row with its category, protocol, how it is searched and
// whether its key is set, as an aligned table with notes, as tab-separated lines, or as the
// quorvane-sources/1 document. Key status is told by variable name; no key value is ever shown.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials.h"
#include "core/result.h"
#include "core/settings.h"
#include "sources/registry.h"

namespace quorvane::commands {

// One line of the listing. Every text but the category lives in the registry.
struct SourceRow {
  std::string category;
  std::string_view id;
  std::string_view name;
  std::string_view protocol;
  std::string_view search;  // "live" or "local"
  std::string_view key;     // "none", "set", "optional" or "missing"
  std::string_view docs;
  std::optional<std::string_view> key_env;  // absent for a source that takes no key
  std::optional<std::string_view> opt_in;
  std::optional<std::string_view> notice;
};

std::vector<SourceRow> source_rows(std::span<const sources::SourceSpec> registry, const core::Credentials& credentials);

nlohmann::json sources_document(const std::vector<SourceRow>& rows);

// Seven tab-separated fields per row: id, category, protocol, search, key, docs, opt-in note.
std::string sources_plain_text(const std::vector<SourceRow>& rows);

// The aligned table, an empty line and the notes, styled. Notes wrap to two columns less than
// `width`, at least 20; without a width each note stays one line.
std::string sources_table_text(const std::vector<SourceRow>& rows, std::optional<std::size_t> width);

// Lists the registry; no request is made. Fails only when the folders cannot be named or stdout
// cannot be written.
core::Status list_sources(const core::OutputSettings& output);

}  // namespace quorvane::commands
