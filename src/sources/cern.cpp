/*
 * Searches CERN Open Data records of type Dataset, page by page. search_cern_with gets page 1
 * through retry_rewritten, using statuses 400 and 500 and rewritten_query, and remembers the query
 * text that was sent. read_pages then asks for later pages with that same text.
 * cern_hit_to_dataset turns each hit into a record. The exchange is a parameter; search_cern
 * passes core::get_json.
 */
#include "sources/cern.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

// Pages hold 1 to 10 records: a limit of 0 asks for 1, and a limit of 25 asks for 10.
std::uint64_t cern_page_size(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, 10); }

core::FetchRequest cern_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t page_size,
                                std::uint64_t page) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/records/", cern_host));
  request = core::add_query(std::move(request), "q", query);
  request = core::add_query(std::move(request), "type", "Dataset");
  request = core::add_query_int(std::move(request), "size", page_size);
  return core::add_query_int(std::move(request), "page", page);
}

std::optional<core::Dataset> cern_hit_to_dataset(const json& hit) {
  // metadata is checked for first, so the const lookup below only reads a member that exists.
  if (!hit.is_object() || !hit.contains("metadata")) return std::nullopt;
  const json& metadata = hit["metadata"];
  // The record id comes from metadata's recid, else from the hit's own id.
  auto record_id = core::json_text_at(metadata, "/recid");
  if (!record_id) record_id = core::json_text_at(hit, "/id");
  if (!record_id) return std::nullopt;
  const auto title = core::json_text_at(metadata, "/title");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/record/{}", cern_host, *record_id));
  dataset = core::set_description(std::move(dataset), core::json_text_at(metadata, "/abstract/description"));
  if (const auto doi = core::json_text_at(metadata, "/doi")) dataset.doi = core::extract_doi(*doi);
  // experiment may be a list, whose first entry is taken, or a single value.
  auto experiment = core::json_text_at(metadata, "/experiment/0");
  if (!experiment) experiment = core::json_text_at(metadata, "/experiment");
  if (experiment) dataset.publisher = fmt::format("CERN {}", *experiment);
  dataset.license = core::json_text_at(metadata, "/license/attribution");
  // The publication date is stored as given, without normalize_date.
  dataset.updated = core::json_text_at(metadata, "/date_published");
  dataset.size_bytes = core::json_u64(metadata, "/distribution/size");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_cern_page(const json& answer, std::uint64_t wanted) {
  const auto hits = find_items(answer, "/hits/hits", "no hits.hits");
  if (!hits) return core::fail(hits.error());
  return map_items(*hits.value(), wanted, cern_hit_to_dataset);
}

SourceAnswer search_cern_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                              std::string_view query, std::uint64_t limit) {
  const std::uint64_t page_size = cern_page_size(limit);
  // Later pages ask with the query that the first one was answered for.
  std::string text(query);
  auto first = retry_rewritten({400, 500}, query, rewritten_query, [&](std::string_view sent) {
    // text keeps the last query sent, so the pages after the first use the rewritten form if a
    // retry changed it.
    text = sent;
    return exchange(cern_request(agent, text, page_size, 1));
  });
  // last_page rounds up: a limit of 25 with pages of 10 gives 2 + 1 = 3 pages.
  const Paging paging{.last_page = limit / page_size + (limit % page_size != 0 ? 1 : 0), .limit = limit};
  const auto request_for = [&](std::uint64_t page, const auto&) { return cern_request(agent, text, page_size, page); };
  const auto read = [](const json& answer, std::uint64_t wanted) {
    // Each page reports its records and whether the answer carries a link to a next page.
    return page_of(read_cern_page(answer, wanted), has_next_link(answer));
  };
  return read_pages(exchange, paging, std::move(first), request_for, read);
}

SourceAnswer search_cern(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_cern_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
