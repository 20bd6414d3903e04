/*
 * Reads Eurostat's tab-separated table of contents line by line and turns each dataset or table
 * line into a record. An EurostatWalk holds the unread text, the joined titles of the open
 * folders, one stored path length per open level, and the codes already emitted. eurostat_walk
 * skips the heading line. next_eurostat_dataset then yields one record per call: before each line
 * it cuts the path back to that line's depth, and it extends the path on folders.
 * read_eurostat_catalog drains the walk, and list_eurostat fetches the English text for it.
 */
#include "sources/eurostat.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {
namespace {

// Each level of the tree indents its titles by four more spaces.
constexpr std::size_t indent_per_level = 4;

// The text up to the next tab (or the end); `rest` is left after the tab, or none without one.
std::string_view next_field(std::optional<std::string_view>& rest) {
  // Precondition: `rest` holds a value. read_line checks this before each call, since
  // dereferencing an empty optional is undefined.
  const std::string_view text = *rest;
  const std::size_t tab = text.find('\t');
  if (tab == std::string_view::npos) {
    rest.reset();
    return text;
  }
  rest = text.substr(tab + 1);
  return text.substr(0, tab);
}

std::string_view unquoted(std::string_view field) {
  // Whitespace is trimmed both outside and inside the quotes, so `  "x"  ` and `" x "` both come
  // out as x.
  return core::trim_white_space(trim_quotes(core::trim_white_space(field)));
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string two_digits(std::string_view piece) {
  // Only one-digit pieces gain a zero, so "7" becomes "07" and "123" is left as it is.
  // eurostat_date has already rejected empty pieces.
  return piece.size() < 2 ? fmt::format("0{}", piece) : std::string(piece);
}

struct Line {
  std::string_view title;
  std::size_t depth = 0;
  std::string_view code;
  std::string_view type;
  std::string_view last_update;
};

// A line with at least its title, code and type; none for a shorter one.
std::optional<Line> read_line(std::string_view text) {
  std::optional<std::string_view> rest = text;
  const std::string_view title_field = next_field(rest);
  // The title and the code must each be followed by a tab. The type may end the line, and the
  // last-update field is optional.
  if (!rest) return std::nullopt;
  const std::string_view code_field = next_field(rest);
  if (!rest) return std::nullopt;
  const std::string_view type_field = next_field(rest);
  Line line;
  // The indentation survives only inside the quotes of a quoted title.
  const std::string_view indented = trim_quotes(core::trim_white_space(title_field));
  // Depth counts whole steps of four leading spaces: 8 spaces give 2 and 3 spaces give 0. An
  // all-space title gives npos, which min caps at the size.
  line.depth = std::min(indented.find_first_not_of(' '), indented.size()) / indent_per_level;
  line.title = core::trim_white_space(indented);
  line.code = unquoted(code_field);
  line.type = unquoted(type_field);
  if (rest) line.last_update = trim_quotes(core::trim_white_space(next_field(rest)));
  return line;
}

// Closes the folders that a line at this depth stands beside or above.
void cut_levels(EurostatWalk& walk, const Line& line) {
  // A line with an empty title closes every level and clears the path.
  if (line.title.empty()) {
    walk.levels.clear();
    walk.path.clear();
  } else if (line.depth < walk.levels.size()) {
    walk.levels.resize(line.depth);
    walk.path.resize(walk.levels.empty() ? 0 : walk.levels.back());
  }
}

// The length is pushed after the title is appended, so cut_levels can return to exactly this
// folder's path.
void enter_folder(EurostatWalk& walk, const Line& line) {
  // The outermost level (the whole database) names no theme and is left out of the path.
  if (!walk.levels.empty()) {
    if (!walk.path.empty()) walk.path += " > ";
    walk.path += core::clean_text(line.title);
  }
  walk.levels.push_back(walk.path.size());
}

// A dataset standing directly under the outermost level gets no description. The date is none when
// the last-update field is missing or malformed.
std::optional<core::Dataset> line_to_dataset(const EurostatWalk& walk, const Line& line) {
  core::Dataset dataset = core::new_dataset(
      line.title, fmt::format("{}/eurostat/databrowser/view/{}/default/table", eurostat_host, line.code));
  if (!walk.path.empty()) {
    dataset.description = core::clip_text(fmt::format("{}: {}", line.code, walk.path), core::description_limit);
  }
  dataset.publisher = "Eurostat";
  dataset.updated = eurostat_date(line.last_update);
  return core::finish_dataset(std::move(dataset));
}

}  // namespace

core::FetchRequest eurostat_request(std::shared_ptr<core::HttpAgent> agent) {
  auto request =
      catalog_request(std::move(agent), fmt::format("{}/eurostat/api/dissemination/catalogue/toc/txt", eurostat_host));
  return core::add_query(std::move(request), "lang", "en");
}

// Only outer quotes go, so `""a"b""` becomes `a"b`. A text made only of quotes becomes empty.
std::string_view trim_quotes(std::string_view text) {
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// Example: "5.3.2024" becomes "2024-03-05". The year is not padded. Anything after a third dot is
// ignored.
std::optional<std::string> eurostat_date(std::string_view field) {
  std::string_view pieces[3];
  std::string_view rest = field;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    pieces[i] = rest.substr(0, dot);
    if (dot == std::string_view::npos) {
      // Fewer than three pieces, such as "12.2024" or an empty field, give none. At the third
      // piece, a missing dot is the normal end.
      if (i < 2) return std::nullopt;
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  if (!std::all_of(std::begin(pieces), std::end(pieces), all_digits)) return std::nullopt;
  return fmt::format("{}-{}-{}", pieces[2], two_digits(pieces[1]), two_digits(pieces[0]));
}

EurostatWalk eurostat_walk(std::string_view text) {
  const std::size_t end_of_headings = text.find('\n');
  EurostatWalk walk;
  // Text without any newline leaves `rest` empty, so the walk yields nothing and the catalogue
  // read fails.
  if (end_of_headings != std::string_view::npos) walk.rest = text.substr(end_of_headings + 1);
  return walk;
}

std::optional<core::Dataset> next_eurostat_dataset(EurostatWalk& walk) {
  while (!walk.rest.empty()) {
    const std::size_t newline = walk.rest.find('\n');
    const std::string_view text = walk.rest.substr(0, newline);
    // The line is consumed before it is parsed, so a malformed line is skipped without stalling
    // the loop. A last line with no newline still gets read.
    walk.rest = newline == std::string_view::npos ? std::string_view{} : walk.rest.substr(newline + 1);

    const std::optional<Line> line = read_line(text);
    if (!line) continue;
    // The cut happens before the type test, so every full line closes deeper levels, whether it is
    // a folder, a dataset or some other type.
    cut_levels(walk, *line);
    if (line->type == "folder") {
      enter_folder(walk, *line);
      continue;
    }
    if (line->type != "dataset" && line->type != "table") continue;
    // A dataset filed under several themes is kept where it first appears.
    if (!walk.seen.insert(line->code).second) continue;
    if (auto record = line_to_dataset(walk, *line)) return record;
  }
  return std::nullopt;
}

SourceAnswer read_eurostat_catalog(std::string_view text) {
  EurostatWalk walk = eurostat_walk(text);
  std::vector<core::Dataset> catalog;
  while (auto record = next_eurostat_dataset(walk)) catalog.push_back(std::move(*record));
  // A download that yields no records counts as a shape failure, not as an empty catalogue.
  if (catalog.empty()) return core::fail(core::FailureKind::shape("no datasets in the table of contents"));
  return catalog;
}

SourceAnswer list_eurostat(const core::SourceContext& context) {
  return ask_page(eurostat_request(context.agent), read_eurostat_catalog);
}

}  // namespace quorvane::sources
