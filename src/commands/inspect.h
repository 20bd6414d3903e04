#pragma once

// The inspect command: one dataset landing page (or, for a Hugging Face dataset, the Hub's Croissant
// description of it) read for its schema.org Dataset node, reported with the files it lists as
// labelled rows or as the quorvane-inspect/1 document. Nothing listed is downloaded.

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "core/agent.h"
#include "core/distribution.h"
#include "core/error.h"
#include "core/failure.h"
#include "core/jsonld.h"
#include "core/result.h"
#include "core/settings.h"

namespace quorvane::commands {

// Why inspect gave no report. `url` is always the address as the user gave it.
class InspectError {
 public:
  enum class Kind { NoMarkup, Unreachable, Certificate, Offline, Fetch, TooLarge, Machine };

  static InspectError no_markup(std::string url);
  static InspectError unreachable(std::string url, core::FailureKind source);
  static InspectError certificate(std::string url, std::string hint, core::FailureKind source);
  static InspectError offline();
  static InspectError fetch(std::string url, core::FailureKind source);
  // This machine, not the page, refused what fetching it needed (memory, descriptors, threads).
  static InspectError machine(std::string url, core::FailureKind source);
  // The page's metadata passes a bound of the reader; `bound` says which, as the cause line.
  static InspectError too_large(std::string url, std::string bound);

  Kind kind() const { return kind_; }
  // One message line, then "\n  Try:   " and the hint.
  std::string display() const;
  // The failed fetch behind the error; none for NoMarkup and Offline.
  const std::optional<core::FailureKind>& source() const { return source_; }
  // The cause line: the failed fetch's text, or the bound a page passed.
  std::optional<std::string> cause() const;

 private:
  InspectError(Kind kind, std::string url, std::string hint, std::optional<core::FailureKind> source)
      : kind_(kind), url_(std::move(url)), hint_(std::move(hint)), source_(std::move(source)) {}

  Kind kind_;
  std::string url_;
  std::string hint_;
  std::optional<core::FailureKind> source_;
};

// What one page's metadata may take while it is read: a few times the page, never less than an
// ordinary page needs, and never more than the answers' pool allows.
std::size_t page_metadata_ceiling(std::size_t page_bytes);

// The error a failed fetch of `url` ends in; a certificate failure takes the advice that fits the
// environment now.
InspectError inspect_fetch_error(std::string_view url, core::FailureKind failure);

// The general error value: the display text, and the failed fetch's text as the one cause.
core::Error error_from_inspect(const InspectError& error);

// "owner/name" for a dataset page of the Hugging Face Hub; none for any other address, and for an
// owner or name that is not made of the Hub's id characters, which then reads as an ordinary page.
std::optional<std::string> hub_dataset_id(std::string_view url);

// Reads the page, or the Hub's description, and chooses its Dataset node.
core::Result<core::DatasetNode, InspectError> fetch_dataset_node(std::shared_ptr<core::HttpAgent> agent,
                                                                 std::string_view url);

// The warning when no file could be read, by the number of distribution values.
std::string no_files_warning(std::size_t values);

// The files of a report, visited in order until a visit returns false. A page may list millions, so
// the report walks them again where it needs them rather than holding them all.
using FileVisit = std::function<bool(const core::FileEntry&)>;
using FileWalk = std::function<void(const FileVisit&)>;
FileWalk walk_files(const std::vector<core::FileEntry>& files);
// The files the node's distribution values give, read anew on each walk.
FileWalk walk_files(const core::DatasetNode& node, const std::vector<const nlohmann::json*>& values);

// Where the report goes, in pieces as it is made: returns the first failed write.
using ReportSink = std::function<core::Status(std::string_view)>;

// The quorvane-inspect/1 document written as it is made, byte for byte what its whole tree would
// print (members in key order, invalid UTF-8 replaced): pretty (two-space indent) or compact, then a
// line feed.
core::Status write_inspect_document(std::string_view url, const core::DatasetNode& node, const FileWalk& files,
                                    bool pretty, const ReportSink& sink);

// How the text report is laid out: the terminal's width (none in a pipe) and whether addresses
// become terminal hyperlinks.
struct ReportLayout {
  std::optional<std::size_t> columns;
  bool hyperlinks = false;
};

// One labelled row: the value refilled to `width` characters (none: one line), the label in 12
// columns before the first line and 13 spaces before the others. `link_to` makes every line a
// hyperlink to that address after wrapping, so no escape sequence is cut or counted. Empty for a
// missing or empty value.
std::string field_row_text(std::optional<std::size_t> width, std::string_view label,
                           const std::optional<std::string>& value,
                           std::optional<std::string_view> link_to = std::nullopt);

// The labelled rows and the files, written as they are made.
core::Status write_inspect_report(const core::DatasetNode& node, const FileWalk& files, const ReportLayout& layout,
                                  const ReportSink& sink);

// The name as shown: one longer than a description may be is cut by the description's rule.
std::optional<std::string> shown_name(std::optional<std::string> name);
// Cuts the node's over-long "name" the same way, for the document.
void clip_long_name(nlohmann::json& node);

// The largest count of characters of one cell over the files; none for no files.
std::optional<std::size_t> column_width(const std::vector<core::FileEntry>& files,
                                        const std::function<std::string(const core::FileEntry&)>& cell);

core::Status run_inspect(const cli::Inspect& inspect, const core::OutputSettings& output);

}  // namespace quorvane::commands
