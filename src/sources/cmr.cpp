/*
 * Searches NASA's CMR for collections by keyword and turns the UMM JSON items into dataset
 * records. cmr_keyword cleans up the double quotes in the query. cmr_request builds the GET with a
 * Client-Id header and a page size of 1 to 2000, and search_cmr passes the request and
 * read_cmr_answer to ask_json. read_cmr_answer finds the items array and maps each item through
 * cmr_item_to_dataset. That converter needs a concept id and an entry title, and takes the
 * publisher and the update date from the umm part, each with a fallback.
 */
#include "sources/cmr.h"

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

// The largest page_size cmr_request sends; any larger limit is cut to this.
constexpr std::uint64_t largest_page_size = 2000;

// Gives false for a null or non-array pointer, so json_at results can be passed in unchecked; only
// string entries equal to value count.
bool holds_string(const json* array, std::string_view value) {
  if (array == nullptr || !array->is_array()) return false;
  return std::any_of(array->begin(), array->end(), [&](const json& entry) {
    return entry.is_string() && entry.get_ref<const std::string&>() == value;
  });
}

// The archive that holds the collection speaks for it; without one, whoever is named first.
std::optional<std::string> publisher(const json& umm) {
  // A missing or empty DataCenters list gives no publisher. E.g. centres A (PROCESSOR) and B
  // (ARCHIVER) give B's ShortName; with no ARCHIVER role, A's ShortName is used.
  const json* centres = core::json_at(umm, "/DataCenters");
  if (centres == nullptr || !centres->is_array() || centres->empty()) return std::nullopt;
  const auto archiver = std::find_if(centres->begin(), centres->end(), [](const json& centre) {
    return centre.is_object() && holds_string(core::json_at(centre, "/Roles"), "ARCHIVER");
  });
  const json& chosen = archiver != centres->end() ? *archiver : centres->front();
  return core::json_text_at(chosen, "/ShortName");
}

// The date of the last update. A collection updated more than once names every update, in
// whatever order its record keeps them; a date that reads as none cannot be compared and is passed
// over. The revision date stands in for a collection that names no update.
std::optional<std::string> updated(const json& item) {
  std::optional<std::string> latest;
  if (const json* dates = core::json_at(item, "/umm/DataDates"); dates != nullptr && dates->is_array()) {
    for (const json& entry : *dates) {
      // Only entries whose Type is UPDATE are considered; creation and other kinds of date are
      // ignored.
      if (!member_is(entry, "Type", "UPDATE")) continue;
      const auto text = core::json_text_at(entry, "/Date");
      auto date = text ? core::read_date(*text) : std::nullopt;
      // Year-month-day texts of equal length: the greatest is the latest.
      if (date && (!latest || *date > *latest)) latest = std::move(date);
    }
  }
  if (latest) return latest;
  // The revision date from meta counts only when no UPDATE entry gave a readable date, and it goes
  // through normalize_date rather than read_date.
  return core::normalize_date(core::json_text_at(item, "/meta/revision-date"));
}

}  // namespace

std::string cmr_keyword(std::string_view query) {
  const std::string_view trimmed = core::trim_white_space(query);
  // A single phrase needs at least two characters, a quote at each end and no quote between them.
  // A query that is a lone quote mark fails the length check and becomes a single space.
  const bool one_phrase = trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"' &&
                          trimmed.substr(1, trimmed.size() - 2).find('"') == std::string_view::npos;
  std::string keyword(trimmed);
  if (!one_phrase) std::replace(keyword.begin(), keyword.end(), '"', ' ');
  return keyword;
}

core::FetchRequest cmr_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/search/collections.umm_json", cmr_host));
  request = core::with_header(std::move(request), "Client-Id", "quorvane");
  // add_query_owned takes the string built here, since cmr_keyword returns a new string rather
  // than a view of the query.
  request = add_query_owned(std::move(request), "keyword", cmr_keyword(query));
  return core::add_query_int(std::move(request), "page_size", std::clamp<std::uint64_t>(limit, 1, largest_page_size));
}

std::optional<core::Dataset> cmr_item_to_dataset(const json& item) {
  const auto concept_id = core::json_text_at(item, "/meta/concept-id");
  if (!concept_id) return std::nullopt;
  const auto title = core::json_text_at(item, "/umm/EntryTitle");
  if (!title) return std::nullopt;
  // The link is the collection's HTML page on the same host, built from the concept id.
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/search/concepts/{}.html", cmr_host, *concept_id));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/umm/Abstract"));
  // A DOI member from which extract_doi gets nothing leaves the record without a DOI.
  if (const auto doi = core::json_text_at(item, "/umm/DOI/DOI")) dataset.doi = core::extract_doi(*doi);
  // The publisher is looked for only when umm exists; updated takes the whole item because it
  // reads both umm and meta.
  if (const json* umm = core::json_at(item, "/umm")) dataset.publisher = publisher(*umm);
  dataset.updated = updated(item);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_cmr_answer(const json& answer, std::uint64_t limit) {
  const auto items = find_items(answer, "/items", "no items");
  // The failure from find_items is passed on unchanged.
  if (!items) return core::fail(items.error());
  return map_items(*items.value(), limit, cmr_item_to_dataset);
}

SourceAnswer search_cmr(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(cmr_request(context.agent, query, limit), read_cmr_answer, limit);
}

}  // namespace quorvane::sources
