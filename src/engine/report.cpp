/*
 * Produces the search report in three forms: the JSON document with its results and sources
 * arrays, numbered and styled rows, and tab-separated lines. write_search_json and
 * write_text_report choose the form and layout from the stream and the output settings, then write
 * through stdout_stream. The text builders only return strings, so they can be called without any
 * output.
 */
#include "engine/report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "core/dataset.h"
#include "core/format.h"
#include "core/json_write.h"
#include "core/output.h"
#include "core/term.h"
#include "engine/status.h"

namespace quorvane::engine {

namespace {

// The library's own number writer is not always the shortest; std::to_chars is. A whole number
// keeps its ".0", so that readers still see a fraction where one can appear.
std::string double_text(double value) {
  // JSON has no form for NaN or infinity, and the text goes in raw, so it must be the literal
  // null.
  if (!std::isfinite(value)) return "null";
  char buffer[40];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  // Example: 2.0 prints as "2" and becomes "2.0", while 1e+20 already has an "e" and stays as it
  // is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void write_result(core::JsonWriter& json, const MergedResult& result) {
  json.open_object();
  core::write_dataset_members(json, result.dataset);
  json.key("sources");
  json.open_array();
  for (const std::string& source : result.sources) json.string(source);
  json.close_array();
  json.key("score");
  // raw bypasses the writer's own number formatting, so the text from double_text is what appears.
  json.raw(double_text(result.score));
  json.close_object();
}

void write_source(core::JsonWriter& json, const SourceReport& source) {
  json.open_object();
  json.key("id");
  json.string(source.id);
  json.key("status");
  json.string(source.status);
  json.key("answered");
  json.boolean(source.answered);
  json.key("results");
  json.number(source.results);
  json.key("ms");
  json.number(source.ms);
  json.close_object();
}

// Example: 0 and 9 give 1 digit, 10 gives 2, and 120 gives 3.
std::size_t decimal_digits(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

std::string details_text(const MergedResult& result) {
  const core::Dataset& d = result.dataset;
  // The source ids always lead, and each field that is present adds " | " and its text. Example:
  // sources a and b, publisher P and DOI 10.1 give "a, b | P | doi:10.1".
  std::string details = fmt::format("{}", fmt::join(result.sources, ", "));
  const auto part = [&details](std::string_view text) {
    details += " | ";
    details += text;
  };
  if (d.publisher) part(*d.publisher);
  if (d.updated) part(*d.updated);
  if (d.size_bytes) part(core::human_size(*d.size_bytes));
  if (d.license) part(*d.license);
  if (d.doi) part("doi:" + *d.doi);
  return details;
}

void append_single_line(std::string& out, std::string_view text) {
  // A tab or line feed in a title would otherwise split a --plain row or shift its columns.
  for (const char c : text) out.push_back(c == '\t' || c == '\n' ? ' ' : c);
}

}  // namespace

SourceReport source_report(const SourceOutcome& outcome) {
  // A negative elapsed time is clamped to 0 before the unsigned cast, so it cannot wrap to a huge
  // number.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.elapsed).count();
  // The designated initializers must follow the member declaration order.
  return SourceReport{
      .id = std::string(outcome.spec->id),
      .ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)),
      .status = source_status_text(outcome.status),
      .results = outcome.datasets.size(),
      .answered = counts_as_answer(outcome.status),
  };
}

std::string search_json_text(const SearchDocument& document, bool pretty) {
  // Whatever a source sent, the report is valid UTF-8.
  std::string out;
  core::JsonWriter json(out, {.pretty = pretty, .replace_ill_formed = true});
  json.open_object();
  json.key("schema");
  json.string("quorvane-search/1");
  json.key("query");
  json.string(document.query);
  json.key("results");
  json.open_array();
  for (const MergedResult& result : document.results) write_result(json, result);
  json.close_array();
  json.key("sources");
  json.open_array();
  for (const SourceReport& source : document.sources) write_source(json, source);
  json.close_array();
  json.close_object();
  return out;
}

core::Status write_search_json(core::ColorChoice color, const SearchDocument& document) {
  // The pretty layout depends only on whether standard output is a terminal, not on the color
  // choice.
  std::string text = search_json_text(document, core::is_terminal(core::Stream::Stdout));
  text.push_back('\n');
  return core::stdout_stream(color).write(text);
}

std::string plain_report_text(std::span<const MergedResult> results) {
  std::string out;
  for (const MergedResult& result : results) {
    const core::Dataset& d = result.dataset;
    append_single_line(out, d.title);
    out.push_back('\t');
    out += d.url;
    out.push_back('\t');
    out += fmt::format("{}", fmt::join(result.sources, ","));
    out.push_back('\t');
    if (d.doi) out += *d.doi;
    out.push_back('\t');
    if (d.updated) out += *d.updated;
    out.push_back('\n');
  }
  return out;
}

std::string numbered_report_text(std::span<const MergedResult> results, std::optional<std::size_t> width,
                                 bool hyperlinks) {
  // Numbers are right-aligned to the widest one. Example: 120 results give a width of 3 and an
  // indent of 5 spaces under each title.
  const std::size_t number_width = decimal_digits(results.size());
  const std::string indent(number_width + 2, ' ');
  std::optional<std::size_t> line_room;
  std::optional<std::size_t> description_room;
  if (width) {
    // Example: a width of 100 with 12 results gives an indent of 4, a line room of 96 and a
    // description room of 80. A width of 30 gives a line room of 26, but the description room is
    // still 40.
    line_room = *width > indent.size() ? *width - indent.size() : 0;
    description_room = std::clamp<std::size_t>(*line_room, 40, 80);
  }

  std::string out;
  std::size_t number = 0;
  for (const MergedResult& result : results) {
    const core::Dataset& d = result.dataset;
    ++number;
    out += core::bold_blue.paint(fmt::format("{:>{}}", number, number_width));
    out += "  ";
    out += core::bold.paint(core::truncate_with_ellipsis(d.title, line_room));
    out.push_back('\n');

    out += indent;
    // The link line is never shortened, whatever the width.
    out += hyperlinks ? core::osc8_hyperlink(d.url) : d.url;
    out.push_back('\n');

    out += indent;
    out += core::bright_black.paint(core::truncate_with_ellipsis(details_text(result), line_room));
    out.push_back('\n');

    if (d.description) {
      out += indent;
      out += core::truncate_with_ellipsis(*d.description, description_room);
      out.push_back('\n');
    }
    // A blank line separates one result from the next.
    out.push_back('\n');
  }
  return out;
}

core::Status write_text_report(std::span<const MergedResult> results, const core::OutputSettings& output) {
  // An empty list writes nothing at all and reports success.
  if (results.empty()) return {};
  const std::string text =
      output.plain ? plain_report_text(results)
                   : numbered_report_text(results, core::output_width(), core::stdout_hyperlinks(output.color));
  return core::stdout_stream(output.color).write(text);
}

}  // namespace quorvane::engine
