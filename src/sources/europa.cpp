/*
 * Searches the Europa data hub for datasets. search_europa sends europa_request through ask_json,
 * and read_europa_answer maps result.results through europa_item_to_dataset. Multilingual fields
 * are read through europa_text. DOIs come only from resolver links, looked for in landing pages,
 * then pages, then identifiers.
 */
#include "sources/europa.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// The includes list names exactly the fields the item reader and its helpers look at.
constexpr std::string_view included_fields =
    "id,title,description,publisher,catalog.id,catalog.title,distributions.license,modified,issued,landing_page,"
    "page,identifier";

// A DOI from a text only when the text is a resolver link.
std::optional<std::string> doi_of_link(const std::optional<std::string>& text) {
  if (!text || text->find(doi_link_marker()) == std::string::npos) return std::nullopt;
  return core::extract_doi(*text);
}

std::optional<std::string> doi_identifier(const json* identifiers) {
  if (identifiers == nullptr || !identifiers->is_array()) return std::nullopt;
  for (const json& identifier : *identifiers) {
    // An empty JSON pointer addresses the identifier element itself, so each array element is read
    // as text.
    if (auto doi = doi_of_link(core::json_text_at(identifier, ""))) return doi;
  }
  return std::nullopt;
}

std::optional<std::string> distribution_license(const json* distributions) {
  if (distributions == nullptr || !distributions->is_array()) return std::nullopt;
  for (const json& distribution : *distributions) {
    // Within a distribution, a license label is preferred over its id. The first distribution
    // giving either decides.
    if (auto label = europa_text(core::json_at(distribution, "/license/label"))) return label;
    if (auto id = core::json_text_at(distribution, "/license/id")) return id;
  }
  return std::nullopt;
}

}  // namespace

std::string europa_query(std::string_view query) {
  std::string sent(query);
  // An odd number of double quotes means an unclosed phrase, so every quote becomes a space. For
  // example, "air quality (with a leading quote) is sent as " air quality", while a balanced "air
  // quality" is sent unchanged.
  if (std::count(sent.begin(), sent.end(), '"') % 2 == 1) std::replace(sent.begin(), sent.end(), '"', ' ');
  return sent;
}

core::FetchRequest europa_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/hub/search/search", europa_host));
  request = add_query_owned(std::move(request), "q", europa_query(query));
  request = core::add_query(std::move(request), "filters", "dataset");
  request = core::add_query(std::move(request), "includes", included_fields);
  request = core::add_query(std::move(request), "aggregation", "false");
  // The limit is clamped to 1..1000 for the request only; read_europa_answer receives it as given.
  return core::add_query_int(std::move(request), "limit", std::clamp<std::uint64_t>(limit, 1, 1000));
}

std::optional<std::string> europa_text(const json* value) {
  if (value == nullptr) return std::nullopt;
  const std::string* found = nullptr;
  if (value->is_string()) {
    found = &value->get_ref<const std::string&>();
  } else if (value->is_object()) {
    // An English string wins. Otherwise the first member holding a string is taken, skipping
    // non-string members.
    if (const auto english = value->find("en"); english != value->end() && english->is_string()) {
      found = &english->get_ref<const std::string&>();
    } else {
      // Object members are kept in byte order of their names.
      for (const auto& [language, text] : value->items()) {
        if (text.is_string()) {
          found = &text.get_ref<const std::string&>();
          break;
        }
      }
    }
  }
  if (found == nullptr) return std::nullopt;
  // Invisible characters are stripped before trimming, so a text made only of those and white
  // space gives none.
  const std::string stripped = core::strip_invisible(*found);
  const std::string_view trimmed = core::trim_white_space(stripped);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> first_doi_resource(const json* values) {
  if (values == nullptr || !values->is_array()) return std::nullopt;
  for (const json& value : *values) {
    if (auto doi = doi_of_link(core::json_text_at(value, "/resource"))) return doi;
  }
  return std::nullopt;
}

std::optional<core::Dataset> europa_item_to_dataset(const json& item) {
  const auto id = core::json_text_at(item, "/id");
  if (!id) return std::nullopt;
  const auto title = europa_text(core::json_at(item, "/title"));
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/data/datasets/{}", europa_host, *id));
  dataset = core::set_description(std::move(dataset), europa_text(core::json_at(item, "/description")));
  // Only the first resolver link from which a DOI is extracted counts; page and identifier are
  // read only while none is found.
  dataset.doi = first_doi_resource(core::json_at(item, "/landing_page"));
  if (!dataset.doi) dataset.doi = first_doi_resource(core::json_at(item, "/page"));
  if (!dataset.doi) dataset.doi = doi_identifier(core::json_at(item, "/identifier"));
  dataset.publisher = europa_text(core::json_at(item, "/publisher/name"));
  // The publisher's name is preferred, with the catalogue title as the fallback.
  if (!dataset.publisher) dataset.publisher = europa_text(core::json_at(item, "/catalog/title"));
  dataset.license = distribution_license(core::json_at(item, "/distributions"));
  dataset.updated = core::normalize_date(core::json_text_at(item, "/modified"));
  // issued is used only when modified is missing or gives no date.
  if (!dataset.updated) dataset.updated = core::normalize_date(core::json_text_at(item, "/issued"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_europa_answer(const json& answer, std::uint64_t limit) {
  const auto results = find_items(answer, "/result/results", "no result.results");
  if (!results) return core::fail(results.error());
  return map_items(*results.value(), limit, europa_item_to_dataset);
}

SourceAnswer search_europa(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(europa_request(context.agent, query, limit), read_europa_answer, limit);
}

}  // namespace quorvane::sources
