#include "engine/report.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/output.h"
#include "core/term.h"
#include "engine/status.h"

namespace quorvane::engine {

namespace {

using Json = nlohmann::ordered_json;

void append_string(std::string& out, std::string_view text) {
  out += Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The library's own number writer is not always the shortest; std::to_chars is. A whole number
// keeps its ".0", so that readers still see a fraction where one can appear.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void newline(std::string& out, bool pretty, int depth) {
  if (!pretty) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void append_json(std::string& out, const Json& value, bool pretty, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, pretty, depth + 1);
        append_string(out, key);
        out += pretty ? ": " : ":";
        append_json(out, member, pretty, depth + 1);
      }
      newline(out, pretty, depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, pretty, depth + 1);
        append_json(out, element, pretty, depth + 1);
      }
      newline(out, pretty, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::number_float:
      append_double(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump();
      return;
  }
}

void put_optional(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

void put_optional(Json& object, const char* key, const std::optional<std::uint64_t>& value) {
  if (value) object[key] = *value;
}

Json result_json(const MergedResult& result) {
  const core::Dataset& d = result.dataset;
  Json object = Json::object();
  object["title"] = d.title;
  object["url"] = d.url;
  put_optional(object, "description", d.description);
  put_optional(object, "publisher", d.publisher);
  put_optional(object, "doi", d.doi);
  put_optional(object, "license", d.license);
  put_optional(object, "updated", d.updated);
  put_optional(object, "size_bytes", d.size_bytes);
  put_optional(object, "popularity", d.popularity);
  if (!d.aliases.empty()) object["aliases"] = d.aliases;
  object["sources"] = result.sources;
  object["score"] = result.score;
  return object;
}

Json source_json(const SourceReport& source) {
  Json object = Json::object();
  object["id"] = source.id;
  object["status"] = source.status;
  object["answered"] = source.answered;
  object["results"] = source.results;
  object["ms"] = source.ms;
  return object;
}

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
  for (const char c : text) out.push_back(c == '\t' || c == '\n' ? ' ' : c);
}

}  // namespace

SourceReport source_report(const SourceOutcome& outcome) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.elapsed).count();
  return SourceReport{
      .id = std::string(outcome.spec->id),
      .ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)),
      .status = source_status_text(outcome.status),
      .results = outcome.datasets.size(),
      .answered = counts_as_answer(outcome.status),
  };
}

std::string search_json_text(const SearchDocument& document, bool pretty) {
  Json root = Json::object();
  root["schema"] = "quorvane-search/1";
  root["query"] = document.query;
  Json results = Json::array();
  for (const MergedResult& result : document.results) results.push_back(result_json(result));
  root["results"] = std::move(results);
  Json sources = Json::array();
  for (const SourceReport& source : document.sources) sources.push_back(source_json(source));
  root["sources"] = std::move(sources);

  std::string out;
  append_json(out, root, pretty, 0);
  return out;
}

core::Status write_search_json(core::ColorChoice color, const SearchDocument& document) {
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
  const std::size_t number_width = decimal_digits(results.size());
  const std::string indent(number_width + 2, ' ');
  std::optional<std::size_t> line_room;
  std::optional<std::size_t> description_room;
  if (width) {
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
    out.push_back('\n');
  }
  return out;
}

core::Status write_text_report(std::span<const MergedResult> results, const core::OutputSettings& output) {
  if (results.empty()) return {};
  const std::string text = output.plain ? plain_report_text(results)
                                        : numbered_report_text(results, core::output_width(),
                                                               core::stdout_hyperlinks(output.color));
  return core::stdout_stream(output.color).write(text);
}

}  // namespace quorvane::engine
