/*
 * Builds the request and reads the answer for NADA catalogues, each reached at its own base URL.
 * The search goes to the base URL's catalogue search, with the query as sk and per_source as ps.
 * read_nada_answer then maps up to per_source rows of result.rows. The base URL travels on to the
 * reader because a row without its own url gets a catalogue page built from its id.
 */
#include "sources/nada.h"

#include <fmt/format.h>

#include <string>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/text.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest nada_request(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                std::string_view query, std::uint64_t per_source) {
  auto request = live_request(std::move(agent), std::string(base_url) + "/api/catalog/search");
  request = core::add_query(std::move(request), "sk", query);
  return core::add_query_int(std::move(request), "ps", per_source);
}

std::optional<core::Dataset> nada_row_to_dataset(const json& row, std::string_view base_url) {
  const auto id = core::json_text_at(row, "/id");
  if (!id) return std::nullopt;
  auto url = core::json_text_at(row, "/url");
  // A row without a url links to base_url/catalog/ followed by its id.
  if (!url) url = fmt::format("{}/catalog/{}", base_url, *id);
  // Some catalogues write a missing abstract as the word itself.
  auto abstract = core::json_text_at(row, "/abstract");
  if (abstract == "null") abstract.reset();
  const auto title = core::json_text_at(row, "/title");
  // The title is checked only after the url fallback, so a row without one is dropped whatever its
  // url.
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), std::move(abstract));
  if (auto doi = core::json_text_at(row, "/doi")) dataset.doi = core::extract_doi(*doi);
  dataset.publisher = core::json_text_at(row, "/authoring_entity");
  dataset.updated = core::normalize_date(core::json_text_at(row, "/changed"));
  dataset.popularity = core::json_u64(row, "/total_downloads");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_nada_answer(const json& answer, std::string_view base_url, std::uint64_t per_source) {
  const auto rows = find_items(answer, "/result/rows", "no result.rows");
  if (!rows) return core::fail(rows.error());
  // The lambda holds base_url by reference, which is fine because map_items calls it before this
  // function returns.
  return map_items(*rows.value(), per_source, [&](const json& row) { return nada_row_to_dataset(row, base_url); });
}

SourceAnswer nada_family_search(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                std::string_view query, std::uint64_t per_source) {
  // The arguments after the reader match read_nada_answer's parameters that follow the answer.
  return ask_json(nada_request(std::move(agent), base_url, query, per_source), read_nada_answer, base_url, per_source);
}

}  // namespace quorvane::sources
