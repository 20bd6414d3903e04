/*
 * Asks the CESSDA catalogue for studies matching a query and turns the entries of its Results
 * member into dataset records. cessda_request builds the GET with the query, a limit clamped to
 * 1..200 and English metadata. search_cessda passes that request, read_cessda_answer and the limit
 * to ask_json. read_cessda_answer fails with a shape failure when Results is absent; otherwise it
 * maps each entry through cessda_item_to_dataset, which gives no record for an entry lacking an id
 * or a title.
 */
#include "sources/cessda.h"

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

// Agency names compare without regard to ASCII case, so both DOI and doi match.
bool is_doi_agency(std::string_view agency) { return core::equal_ignoring_ascii_case(agency, "doi"); }

// Entries with no agency or another agency are skipped, and so is a DOI entry without pid text, so
// a later DOI entry can still supply the DOI.
std::optional<std::string> study_doi(const json& item) {
  const json* pids = core::json_at(item, "/pidStudies");
  if (pids == nullptr || !pids->is_array()) return std::nullopt;
  for (const json& pid : *pids) {
    const auto agency = core::json_text_at(pid, "/agency");
    if (!agency || !is_doi_agency(*agency)) continue;
    // The first DOI entry with a pid decides: its extract_doi result is returned even when that
    // yields nothing, and later entries are not tried.
    if (const auto text = core::json_text_at(pid, "/pid")) return core::extract_doi(*text);
  }
  return std::nullopt;
}

}  // namespace

core::FetchRequest cessda_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/DataSets/v2/search", cessda_host));
  request = core::add_query(std::move(request), "q", query);
  // A limit of 0 becomes 1 and anything above 200 becomes 200, e.g. 500 is sent as 200.
  request = core::add_query_int(std::move(request), "limit", std::clamp<std::uint64_t>(limit, 1, 200));
  return core::add_query(std::move(request), "metadataLanguage", "en");
}

std::optional<core::Dataset> cessda_item_to_dataset(const json& item) {
  const auto id = core::json_text_at(item, "/id");
  if (!id) return std::nullopt;
  const auto title = core::json_text_at(item, "/titleStudy");
  if (!title) return std::nullopt;
  // The record links to the catalogue's detail page built from the id, not to studyUrl, e.g. id
  // abc gives the host followed by /detail/abc?lang=en.
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/detail/{}?lang=en", cessda_host, *id));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/abstract"));
  dataset.doi = study_doi(item);
  dataset.publisher = core::json_text_at(item, "/publisher/publisher");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/lastModified"));
  // The study's own URL, when present, is kept only as an alias.
  if (auto study_url = core::json_text_at(item, "/studyUrl")) dataset.aliases.push_back(std::move(*study_url));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_cessda_answer(const json& answer, std::uint64_t limit) {
  // Only the presence of Results is checked here; what map_items does with a Results value that is
  // not an array is left to it.
  if (!answer.is_object() || !answer.contains("Results"))
    return core::fail(core::FailureKind::shape("no Results array"));
  return map_items(answer["Results"], limit, cessda_item_to_dataset);
}

SourceAnswer search_cessda(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(cessda_request(context.agent, query, limit), read_cessda_answer, limit);
}

}  // namespace quorvane::sources
