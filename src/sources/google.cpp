/*
 * Reads Google Dataset Search results out of its ordinary HTML page. google_request asks for the
 * page in English, and read_google_answer takes the page text from ask_page. google_results_value
 * finds the ds:0 script block and cuts out only the JSON value after its "data:", using
 * json_value_length. Each entry of element 1 of that value becomes a Dataset through
 * google_item_to_dataset, which reads fixed array positions. The helpers google_date, google_size,
 * google_licence and publisher_of turn the page's display texts and codes into normalised fields.
 * A consent or traffic check yields Blocked, and a layout no entry fits yields a Shape failure.
 */
#include "sources/google.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/json_read.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// The search starts here, and "data:" is then looked for after this marker.
constexpr std::string_view results_marker = "AF_initDataCallback({key: 'ds:0'";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a number or a bare literal ends: the characters that may follow one.
bool ends_scalar(char c) {
  return is_json_space(c) || c == ',' || c == ':' || c == '"' || c == '[' || c == ']' || c == '{' || c == '}';
}

// The length of the JSON value that starts the text, found without reading it: a string to its
// closing quote, an array or object to its matching bracket, anything else to the next character
// that may follow a scalar. The script goes on after the value, so the reader is only shown the
// value; when the value is broken the reader says how.
std::size_t json_value_length(std::string_view text) {
  // The text must not be empty; google_results_value returns before calling here when nothing is
  // left after "data:".
  const char first = text.front();
  if (first == '"' || first == '[' || first == '{') {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        // An escape skips the next character, so a \" inside a string does not close it.
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        // Brackets inside strings are not counted. For example, [1,"a]"],x gives 8: the ] inside
        // quotes is skipped, and the last ] brings the depth back to 0. A stray closer with the
        // depth already at 0 also ends the value.
        if (--depth <= 0) return i + 1;
      }
    }
    return text.size();
  }
  // For a scalar such as null,... the length is 4. A text that runs to its end without a closing
  // bracket or quote yields its whole length, and the JSON reader then reports the break.
  std::size_t end = 0;
  while (end < text.size() && !ends_scalar(text[end])) ++end;
  return end;
}

// Digits with an optional leading "+"; none when anything else is there or the value exceeds `most`.
std::optional<std::uint64_t> plain_number(std::string_view text, std::uint64_t most) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This check is done before multiplying so the value never passes `most`. For example, with
    // most 31, "31" passes because 3 > (31-1)/10 = 3 is false, while "32" fails because 3 >
    // (31-2)/10 = 2.
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The text at /4 without the page's own fragment ("#__" and what follows).
std::optional<std::string> entry_link(const json& entry) {
  auto text = core::json_text_at(entry, "/4");
  if (!text) return std::nullopt;
  // A link with no "#__" is kept whole.
  if (const auto cut = text->find("#__"); cut != std::string::npos) text->resize(cut);
  return text;
}

std::optional<std::string> publisher_of(const json& entry) {
  // Publisher sources are tried in order: /2/25/0/0, then /2/32 unless it holds a ";" list, then
  // /2/2/2, then /2/2/1.
  if (auto name = core::json_text_at(entry, "/2/25/0/0")) return name;
  // A list of several names joined by ";" is a list of authors, not the publisher.
  if (auto name = core::json_text_at(entry, "/2/32"); name && name->find(';') == std::string::npos) return name;
  if (auto name = core::json_text_at(entry, "/2/2/2")) return name;
  return core::json_text_at(entry, "/2/2/1");
}

}  // namespace

core::FetchRequest google_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query) {
  auto request = live_request(std::move(agent), fmt::format("{}/search", google_host));
  request = core::add_query(std::move(request), "query", query);
  request = core::add_query(std::move(request), "hl", "en");
  return request;
}

core::Result<json, core::FailureKind> google_results_value(std::string_view page) {
  const auto marker = page.find(results_marker);
  if (marker == std::string_view::npos) {
    // Without the results block, the page is checked for a consent-host name or a traffic-check
    // text. Either one means the page was withheld, which is reported as Blocked rather than as a
    // broken layout.
    for (const std::string_view sign :
         {google_consent_host, std::string_view("unusual traffic"), std::string_view("/sorry/")}) {
      if (page.find(sign) != std::string_view::npos) return core::fail(core::FailureKind::blocked());
    }
    return core::fail(core::FailureKind::shape("the results page has no ds:0 block"));
  }
  std::string_view rest = page.substr(marker);
  const auto data = rest.find("data:");
  if (data == std::string_view::npos) return core::fail(core::FailureKind::shape("the ds:0 block has no data"));
  // This drops everything up to and including the five characters of "data:", together with the
  // key and whatever came before it.
  rest.remove_prefix(data + 5);
  while (!rest.empty() && is_json_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return core::fail(core::FailureKind::shape("the ds:0 data is empty"));
  // Only the measured value is parsed, because the script text that follows it would make the
  // whole rest invalid JSON.
  auto value = core::read_json_document(rest.substr(0, json_value_length(rest)));
  if (!value) return core::fail(core::FailureKind::shape(fmt::format("ds:0 is not JSON: {}", value.error())));
  return std::move(value).value();
}

std::optional<std::string> google_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string_view, 3> pieces;
  std::size_t found = 0;
  std::size_t at = 0;
  // The text is split on commas and spaces into at most three pieces. "Mar 5, 2021" gives Mar, 5
  // and 2021, and any pieces after the third are ignored.
  while (found < pieces.size() && at < text.size()) {
    const auto start = text.find_first_not_of(", ", at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(text.find_first_of(", ", start), text.size());
    pieces[found++] = text.substr(start, end - start);
    at = end;
  }
  // Fewer than three pieces, or a first piece shorter than a month abbreviation, gives none.
  if (found < pieces.size() || pieces[0].size() < 3) return std::nullopt;
  std::size_t month = 0;
  while (month < months.size() && !pieces[0].starts_with(months[month])) ++month;
  if (month == months.size()) return std::nullopt;
  // A day past 31 or a year of other than four digits would make a date that only looks valid.
  const auto day = plain_number(pieces[1], 31);
  const auto year = plain_number(pieces[2], 9999);
  if (!day || *day == 0 || !year || *year < 1000) return std::nullopt;
  // Here month is a 0-based index, so Mar (index 2) becomes 03 and the example gives 2021-03-05.
  return fmt::format("{:04}-{:02}-{:02}", *year, month + 1, *day);
}

std::optional<std::uint64_t> google_size(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const auto bytes = text.find(" bytes", open + 1);
  if (bytes == std::string_view::npos) return std::nullopt;
  // Only the text between "(" and " bytes" is read. A grouped count such as "12,345" fails
  // plain_number and gives none.
  const std::string_view number = core::trim_white_space(text.substr(open + 1, bytes - open - 1));
  return plain_number(number, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> google_licence(std::uint64_t code) {
  switch (code) {
    case 2:
      return "CC0-1.0";
    case 8:
      return "CC-BY-4.0";
    case 13:
      return "CC-BY-SA-4.0";
    case 18:
      return "CC-BY-NC-4.0";
    case 23:
      return "CC-BY-NC-SA-4.0";
    case 33:
      return "CC-BY-NC-ND-4.0";
    case 49:
      return "MIT";
    case 50:
      return "Apache-2.0";
    default:
      // An unknown code gives no licence.
      return std::nullopt;
  }
}

std::optional<core::Dataset> google_item_to_dataset(const json& entry) {
  const auto title = core::json_text_at(entry, "/2/1/0");
  if (!title) return std::nullopt;
  const auto link = entry_link(entry);
  auto url = core::json_text_at(entry, "/2/2/6/2");
  // The record's own link at /2/2/6/2 is preferred, and the entry's link is used only when that is
  // missing. An entry with neither is dropped.
  if (!url) url = link;
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(entry, "/2/27/0/1"));
  dataset.publisher = publisher_of(entry);
  if (const auto doi = core::json_text_at(entry, "/2/21")) dataset.doi = core::extract_doi(*doi);
  dataset.license = core::json_text_at(entry, "/2/13/0/1/0");
  if (!dataset.license) {
    // The numeric code is consulted only when the entry carries no licence text.
    if (const auto code = core::json_u64(entry, "/2/13/0/0")) dataset.license = google_licence(*code);
  }
  if (auto updated = core::json_text_at(entry, "/2/39")) {
    auto date = google_date(*updated);
    // A date google_date cannot read is kept as the page wrote it rather than dropped.
    dataset.updated = date ? std::move(date) : std::move(updated);
  }
  if (const auto size = core::json_text_at(entry, "/2/10/0")) dataset.size_bytes = google_size(*size);
  // The entry's own link, when present, is also kept as an alias even when it was used as the url.
  if (link) dataset.aliases.push_back(*link);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_google_answer(std::string_view page, std::uint64_t limit) {
  auto value = google_results_value(page);
  if (!value) return core::fail(std::move(value).error());
  const json& results = value.value();
  // A value that is not an array, that is shorter than two elements, or whose element 1 is null,
  // is taken as a page with no results: it gives an empty answer, not a failure.
  if (!results.is_array() || results.size() < 2 || results[1].is_null()) return std::vector<core::Dataset>{};
  const json& entries = results[1];
  if (!entries.is_array()) return core::fail(core::FailureKind::shape("ds:0[1] is not a list"));
  auto records = map_items(entries, limit, google_item_to_dataset);
  // A list of results none of which reads means the page's layout has moved, not that nothing
  // matched.
  if (records.empty() && !entries.empty() && limit > 0) {
    return core::fail(
        core::FailureKind::shape(fmt::format("none of {} results matched the known record layout", entries.size())));
  }
  return records;
}

SourceAnswer search_google(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_page(google_request(context.agent, query), read_google_answer, limit);
}

}  // namespace quorvane::sources
