/*
 * Searches the Opendatasoft catalogue through its explore API and maps each result to a record.
 * opendatasoft_filter turns the query into a search("...") where clause, and opendatasoft_request
 * adds that clause with a clamped limit. read_opendatasoft_answer then passes each result through
 * opendatasoft_item_to_dataset. That function links to the originating portal's dataset page,
 * drops a leading publisher link from the description, and falls back to the portal title when no
 * publisher is given.
 */
#include "sources/opendatasoft.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "build_config.h"
#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {

using nlohmann::json;

std::string opendatasoft_filter(std::string_view query) {
  std::string escaped;
  // Example: the words say, "hi" and a\b become search("say \"hi\" a\\b"). Only backslashes and
  // double quotes are escaped.
  core::Words words{query};
  // The backslashes are doubled before the quotes get theirs, so those stay single.
  while (auto word = words.next()) {
    if (!escaped.empty()) escaped += ' ';
    for (const char c : *word) {
      if (c == '\\') {
        escaped += "\\\\";
      } else if (c == '"') {
        escaped += "\\\"";
      } else {
        escaped += c;
      }
    }
  }
  return fmt::format("search(\"{}\")", escaped);
}

core::FetchRequest opendatasoft_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                        std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/explore/v2.1/catalog/datasets", opendatasoft_host));
  request = add_query_owned(std::move(request), "where", opendatasoft_filter(query));
  return core::add_query_int(std::move(request), "limit", std::clamp<std::uint64_t>(limit, 1, 100));
}

// Returns the input unchanged unless it starts with "<a ", has a "</a>" after that, and then, past
// any white space, a "<br>". In that case it returns what follows the "<br>"; for example, "<a
// href=x>Org</a> <br>Counts" gives "Counts".
std::string_view without_leading_link(std::string_view description) {
  constexpr std::string_view open = "<a ";
  constexpr std::string_view close = "</a>";
  constexpr std::string_view line_break = "<br>";
  if (!description.starts_with(open)) return description;
  const std::size_t end = description.find(close, open.size());
  if (end == std::string_view::npos) return description;
  std::size_t at = end + close.size();
  while (at < description.size()) {
    std::size_t next = at;
    // The scan moves one scalar at a time, so white space made of several bytes is stepped over
    // whole. `at` advances only past white space, so it stops at the start of the first other
    // scalar.
    if (!core::is_white_space(core::next_scalar(description, next))) break;
    at = next;
  }
  const std::string_view rest = description.substr(at);
  if (!rest.starts_with(line_break)) return description;
  return rest.substr(line_break.size());
}

std::optional<core::Dataset> opendatasoft_item_to_dataset(const json& item) {
  const json* meta = core::json_at(item, "/metas/default");
  if (meta == nullptr) return std::nullopt;
  const auto domain = core::json_text_at(*meta, "/source_domain_address");
  const auto source_dataset = core::json_text_at(*meta, "/source_dataset");
  if (!domain || !source_dataset) return std::nullopt;
  const auto title = core::json_text_at(*meta, "/title");
  if (!title) return std::nullopt;
  core::Dataset dataset =
      core::new_dataset(*title, fmt::format("https://{}/explore/dataset/{}/", *domain, *source_dataset));
  if (const auto description = core::json_text_at(*meta, "/description")) {
    dataset.description = core::clip_text(without_leading_link(*description), core::description_limit);
  }
  if (const auto references = core::json_text_at(*meta, "/references");
      references && references->starts_with(build::doi_resolver)) {
    dataset.doi = core::extract_doi(*references);
  }
  dataset.publisher = core::json_text_at(*meta, "/publisher");
  if (!dataset.publisher) dataset.publisher = core::json_text_at(*meta, "/source_domain_title");
  dataset.license = core::json_text_at(*meta, "/license");
  dataset.updated = core::normalize_date(core::json_text_at(*meta, "/modified"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_opendatasoft_answer(const json& answer, std::uint64_t limit) {
  const auto results = find_items(answer, "/results", "no results array");
  // A response without a results array fails instead of giving an empty list.
  if (!results) return core::fail(results.error());
  return map_items(*results.value(), limit, opendatasoft_item_to_dataset);
}

SourceAnswer search_opendatasoft(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(opendatasoft_request(context.agent, query, limit), read_opendatasoft_answer, limit);
}

}  // namespace quorvane::sources
