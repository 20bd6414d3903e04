/*
 * Searches the SHARE index for cards of OSF projects and registrations and maps each card to a
 * record. osf_request builds the query with a resource-type filter and a clamped page size.
 * read_osf_answer checks for a data array and maps its cards through osf_item_to_dataset. That
 * function reads fields whose values sit in arrays under "@value".
 */
#include "sources/osf.h"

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

// Cards list every identifier of a project (its OSF link, ARKs, DOIs); only a resolver link is
// taken as its DOI, since a bare "10." text there may name something else.
std::optional<std::string> doi_identifier(const json& item) {
  const json* identifiers = core::json_at(item, "/identifier");
  // An absent or non-array identifier list gives no DOI.
  if (identifiers == nullptr || !identifiers->is_array()) return std::nullopt;
  for (const json& identifier : *identifiers) {
    const auto text = core::json_text_at(identifier, "/@value");
    // The first identifier that holds the resolver marker decides. If no DOI can be extracted from
    // it, the result is empty and later identifiers are not tried.
    if (text && text->find(doi_link_marker()) != std::string::npos) return core::extract_doi(*text);
  }
  return std::nullopt;
}

}  // namespace

core::FetchRequest osf_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/trove/index-card-search", share_host));
  request = core::add_query(std::move(request), "cardSearchText", query);
  request = core::add_query(std::move(request), "cardSearchFilter[resourceType]", osf_resource_types);
  // The page size is kept between 1 and 100, whatever limit is asked for.
  request = core::add_query_int(std::move(request), "page[size]", std::clamp<std::uint64_t>(limit, 1, 100));
  return core::add_query(std::move(request), "acceptMediatype", "application/json");
}

std::optional<core::Dataset> osf_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/title/0/@value");
  if (!title) return std::nullopt;
  // The card's @id serves as the record's link; a card without one is dropped.
  const auto url = core::json_text_at(item, "/@id");
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description/0/@value"));
  dataset.doi = doi_identifier(item);
  dataset.publisher = core::json_text_at(item, "/publisher/0/name/0/@value");
  dataset.license = core::json_text_at(item, "/rights/0/name/0/@value");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/dateModified/0/@value"));
  dataset.size_bytes = core::json_u64(item, "/storageByteCount/0/@value");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_osf_answer(const json& answer, std::uint64_t limit) {
  const json* data = core::json_at(answer, "/data");
  // The top-level answer must also be an object; otherwise, as when data is missing or not an
  // array, the whole answer fails as a shape error.
  if (!answer.is_object() || data == nullptr || !data->is_array()) {
    return core::fail(core::FailureKind::shape("no data array"));
  }
  return map_items(*data, limit, osf_item_to_dataset);
}

SourceAnswer search_osf(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(osf_request(context.agent, query, limit), read_osf_answer, limit);
}

}  // namespace quorvane::sources
