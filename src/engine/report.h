#pragma once

// What a search prints on standard output: the quorvane-search/1 document, numbered rows for
// people, or one tab-separated line per result under --plain.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/result.h"
#include "core/settings.h"
#include "engine/merge.h"
#include "engine/runner.h"

namespace quorvane::engine {

// One row of the document's "sources" block.
struct SourceReport {
  std::string id;
  std::uint64_t ms = 0;       // whole milliseconds
  std::string status;         // the source's status text
  std::uint64_t results = 0;  // records returned before merging
  bool answered = false;

  bool operator==(const SourceReport&) const = default;
};

// The report row of one outcome; the datasets are counted, not taken.
SourceReport source_report(const SourceOutcome& outcome);

struct SearchDocument {
  std::string_view query;
  std::span<const MergedResult> results;
  std::span<const SourceReport> sources;
};

// The document's text without the closing newline: members in declaration order, absent fields and
// empty alias lists left out, the score in the shortest text that reads back to the same double
// (null when not finite). Pretty with a two-space indent, or compact.
std::string search_json_text(const SearchDocument& document, bool pretty);

// The document on standard output: pretty on a terminal, compact elsewhere, then a newline.
core::Status write_search_json(core::ColorChoice color, const SearchDocument& document);

// One line per result: title (tabs and line feeds as spaces), link, source ids, DOI, updated.
std::string plain_report_text(std::span<const MergedResult> results);

// Numbered rows with their styles; `width` is the terminal's (none in a pipe: nothing is cut), and
// `hyperlinks` turns every link line into a terminal hyperlink.
std::string numbered_report_text(std::span<const MergedResult> results, std::optional<std::size_t> width,
                                 bool hyperlinks);

// The text report on standard output: --plain lines, else numbered rows laid out for the output.
core::Status write_text_report(std::span<const MergedResult> results, const core::OutputSettings& output);

}  // namespace quorvane::engine
