/*
 * Searches Zenodo for dataset records one page at a time and maps each hit to a catalogue record.
 * search_zenodo supplies the JSON exchange to search_zenodo_with. That function runs
 * zenodo_search_pages and, on HTTP 500, runs it again with the text from zenodo_escaped_query.
 * zenodo_search_pages asks fetch_pages for zenodo_page_count(limit) pages, builds each request
 * with zenodo_request, and reads each page through read_zenodo_page and zenodo_hit_to_dataset.
 */
#include "sources/zenodo.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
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

constexpr std::uint64_t largest_page_size = 25;

std::optional<std::uint64_t> summed_file_sizes(const json& hit) {
  const json* files = core::json_at(hit, "/files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  // Stays empty while no file has a size, so a files list without sizes gives an unknown size
  // rather than 0.
  std::optional<std::uint64_t> sum;
  for (const json& file : *files) {
    const auto size = core::json_u64(file, "/size");
    if (!size) continue;
    const std::uint64_t so_far = sum.value_or(0);
    // The sum saturates: once adding a size would pass the largest uint64, the total stays at that
    // maximum instead of wrapping.
    sum = *size > std::numeric_limits<std::uint64_t>::max() - so_far ? std::numeric_limits<std::uint64_t>::max()
                                                                     : so_far + *size;
  }
  return sum;
}

}  // namespace

// Limit 0 still asks for 1 record a page, 7 asks for 7, and 100 asks for 25.
std::uint64_t zenodo_page_size(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, largest_page_size); }

std::uint64_t zenodo_page_count(std::uint64_t limit) {
  const std::uint64_t size = zenodo_page_size(limit);
  // Rounded up: limit 60 gives size 25 and 2 + 1 = 3 pages, and limit 0 gives size 1 and 0 pages.
  return limit / size + (limit % size != 0 ? 1 : 0);
}

core::FetchRequest zenodo_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit,
                                  std::uint64_t page) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/records", zenodo_host));
  request = core::add_query(std::move(request), "q", query);
  request = core::add_query(std::move(request), "type", "dataset");
  request = core::add_query_int(std::move(request), "size", zenodo_page_size(limit));
  return core::add_query_int(std::move(request), "page", page);
}

std::string zenodo_escaped_query(std::string_view query) {
  std::string escaped;
  // Leaves room for one escape in every four characters before the string has to grow.
  escaped.reserve(query.size() + query.size() / 4);
  for (const char c : query) {
    if (is_query_syntax(c)) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::optional<core::Dataset> zenodo_hit_to_dataset(const json& hit) {
  if (!hit.is_object()) return std::nullopt;
  const auto meta_member = hit.find("metadata");
  if (meta_member == hit.end()) return std::nullopt;
  const json& meta = *meta_member;
  const auto title = core::json_text_at(meta, "/title");
  if (!title) return std::nullopt;
  // When the hit has no self_html link, a page address is built from the id instead; a hit with
  // neither yields nothing.
  auto url = core::json_text_at(hit, "/links/self_html");
  if (!url) {
    const auto id = core::json_text_at(hit, "/id");
    if (!id) return std::nullopt;
    url = fmt::format("{}/records/{}", zenodo_host, *id);
  }
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(meta, "/description"));
  dataset.publisher = core::json_text_at(meta, "/creators/0/name");
  if (const auto doi = core::json_text_at(hit, "/doi")) dataset.doi = core::extract_doi(*doi);
  dataset.license = core::json_text_at(meta, "/license/id");
  dataset.updated = core::normalize_date(core::json_text_at(hit, "/updated"));
  dataset.size_bytes = summed_file_sizes(hit);
  dataset.popularity = core::json_u64(hit, "/stats/unique_downloads");
  // The concept DOI, when present, is added to the aliases as it stands, unlike the record DOI,
  // which goes through extract_doi.
  if (auto concept_doi = core::json_text_at(hit, "/conceptdoi")) dataset.aliases.push_back(std::move(*concept_doi));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_zenodo_page(const json& page, std::uint64_t missing) {
  const auto hits = find_items(page, "/hits/hits", "no hits.hits");
  if (!hits) return core::fail(hits.error());
  return map_items(*hits.value(), missing, zenodo_hit_to_dataset);
}

SourceAnswer zenodo_search_pages(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                 std::string_view query, std::uint64_t limit) {
  const auto request_for = [&](std::uint64_t page, const auto&) { return zenodo_request(agent, query, limit, page); };
  const auto read = [](const json& answer, std::uint64_t missing) {
    // Passes the page's records to page_of together with has_next_link(answer).
    return page_of(read_zenodo_page(answer, missing), has_next_link(answer));
  };
  return fetch_pages(exchange, {.last_page = zenodo_page_count(limit), .limit = limit}, request_for, read);
}

SourceAnswer search_zenodo_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                std::string_view query, std::uint64_t limit) {
  // A server error on any page asks the whole search again with the escaped query.
  const auto rewrite = [](std::string_view sent) -> std::optional<std::string> {
    std::string escaped = zenodo_escaped_query(sent);
    // An unchanged text returns nothing, so a query with no syntax characters is not sent a second
    // time.
    if (escaped == sent) return std::nullopt;
    return escaped;
  };
  return retry_rewritten({500}, query, rewrite,
                         [&](std::string_view sent) { return zenodo_search_pages(exchange, agent, sent, limit); });
}

SourceAnswer search_zenodo(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_zenodo_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
