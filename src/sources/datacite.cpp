/*
 * Searches DataCite for DOI records of datasets and turns the attributes of each data item into a
 * dataset record, reading further pages when too few records come back. search_datacite_with sends
 * the first page through retry_rewritten, so a 400 or 500 answer is asked again with
 * rewritten_query's version of the query. It remembers the text that was sent, so later pages use
 * the same words. read_pages is then given the first answer, the exchange, a builder for numbered
 * page requests, a reader that pairs records with the next-link sign, and the cap of
 * datacite_last_page. Items from the CCDC client and GBIF download DOIs give no record.
 */
#include "sources/datacite.h"

#include <algorithm>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// The abstract, else whatever the first description is.
std::optional<std::string> description(const json& attributes) {
  const json* descriptions = core::json_at(attributes, "/descriptions");
  // An empty descriptions array gives nothing, so front() is never called on an empty array.
  if (descriptions == nullptr || !descriptions->is_array() || descriptions->empty()) return std::nullopt;
  const auto abstract = std::find_if(descriptions->begin(), descriptions->end(),
                                     [](const json& entry) { return member_is(entry, "descriptionType", "Abstract"); });
  const json& chosen = abstract != descriptions->end() ? *abstract : descriptions->front();
  return core::json_text_at(chosen, "/description");
}

std::optional<std::string> publisher(const json& attributes) {
  // Accepts a publisher given either as plain text or as an object with a name.
  if (auto name = core::json_text_at(attributes, "/publisher")) return name;
  return core::json_text_at(attributes, "/publisher/name");
}

std::optional<std::string> license(const json& attributes) {
  const json* rights = core::json_at(attributes, "/rightsList");
  if (rights == nullptr || !rights->is_array()) return std::nullopt;
  // The first rights entry that has either field decides, and its identifier is preferred over its
  // text.
  for (const json& entry : *rights) {
    if (auto identifier = core::json_text_at(entry, "/rightsIdentifier")) return identifier;
    if (auto text = core::json_text_at(entry, "/rights")) return text;
  }
  return std::nullopt;
}

// The DOIs of the records this one is a version of: the same work under another DOI.
std::vector<std::string> versions_of(const json& attributes) {
  std::vector<std::string> dois;
  const json* related = core::json_at(attributes, "/relatedIdentifiers");
  if (related == nullptr || !related->is_array()) return dois;
  for (const json& entry : *related) {
    // Only IsVersionOf relations count; identifiers from which extract_doi gets no DOI are
    // skipped.
    if (!member_is(entry, "relationType", "IsVersionOf")) continue;
    const auto text = core::json_text_at(entry, "/relatedIdentifier");
    if (!text) continue;
    if (auto doi = core::extract_doi(*text)) dois.push_back(std::move(*doi));
  }
  return dois;
}

// Records that are not datasets to a reader: crystal structures of the CCDC registered one by one,
// and GBIF's download DOIs, one per query anyone ran.
bool is_passed_over(const json& item, std::string_view doi) {
  // The client id has to equal ccdc.csd exactly.
  if (core::json_text_at(item, "/relationships/client/data/id") == "ccdc.csd") return true;
  constexpr std::string_view gbif_download = "10.15468/dl.";
  // The prefix comparison ignores case, and substr stays in bounds for DOIs shorter than the
  // prefix, e.g. 10.15468/DL.abc is passed over and 10.15468/abc is not.
  return core::equal_ignoring_ascii_case(doi.substr(0, gbif_download.size()), gbif_download);
}

}  // namespace

std::uint64_t datacite_page_size(std::uint64_t limit) {
  // The limit is capped at 500 before doubling, so the product cannot overflow, and the result is
  // then kept within 1 to 1000: 0 gives 1, 30 gives 60 and 700 gives 1000.
  return std::clamp<std::uint64_t>(std::min<std::uint64_t>(limit, 500) * 2, 1, 1000);
}

core::FetchRequest datacite_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t page_size, std::uint64_t page_number) {
  auto request = live_request(std::move(agent), std::string(datacite_endpoint));
  request = core::add_query(std::move(request), "query", query);
  request = core::add_query(std::move(request), "resource-type-id", "dataset");
  request = core::add_query(std::move(request), "sort", "relevance");
  request = core::add_query_int(std::move(request), "page[size]", page_size);
  request = core::add_query_int(std::move(request), "page[number]", page_number);
  request = core::add_query(std::move(request), "affiliation", "false");
  return core::add_query(std::move(request), "mailto", build::contact);
}

std::optional<core::Dataset> datacite_item_to_dataset(const json& item) {
  // An item that is not an object, or has no attributes, gives no record.
  if (!item.is_object() || !item.contains("attributes")) return std::nullopt;
  const json& attributes = item["attributes"];
  const auto doi_text = core::json_text_at(attributes, "/doi");
  const auto title = core::json_text_at(attributes, "/titles/0/title");
  // Only the first titles entry is read; a missing DOI or title, or a passed-over item, gives no
  // record.
  if (!doi_text || !title || is_passed_over(item, *doi_text)) return std::nullopt;

  const auto url = core::json_text_at(attributes, "/url");
  // Without a url, the link is built from the DOI by doi_link.
  core::Dataset dataset = core::new_dataset(*title, url ? *url : doi_link(*doi_text));
  dataset = core::set_description(std::move(dataset), description(attributes));
  dataset.publisher = publisher(attributes);
  dataset.doi = core::extract_doi(*doi_text);
  dataset.license = license(attributes);
  dataset.updated = core::normalize_date(core::json_text_at(attributes, "/updated"));
  // A download count of 0 leaves popularity empty rather than setting it to zero.
  if (const auto downloads = core::json_u64(attributes, "/downloadCount"); downloads && *downloads != 0) {
    dataset.popularity = downloads;
  }
  // aliases is assigned, not appended to, with the DOIs this record is a version of.
  dataset.aliases = versions_of(attributes);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_datacite_page(const json& answer, std::uint64_t count) {
  auto items = find_items(answer, "/data", "no data array");
  if (!items) return core::fail(std::move(items).error());
  return map_items(*items.value(), count, datacite_item_to_dataset);
}

SourceAnswer search_datacite_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                  std::string_view query, std::uint64_t limit) {
  // The page size is fixed once from the limit, e.g. a limit of 30 asks for 60 records on every
  // page.
  const std::uint64_t page_size = datacite_page_size(limit);
  // Later pages ask with the query that the first one was answered for.
  std::string query_in_use(query);
  // The lambda can run more than once; each run records the text it sends, so query_in_use ends up
  // as the text of the last attempt.
  auto first = retry_rewritten({400, 500}, query, rewritten_query, [&](std::string_view sent) {
    query_in_use = sent;
    return exchange(datacite_request(agent, query_in_use, page_size, 1));
  });
  // The next link is only a sign that there is more: the page number is counted here.
  const auto request_for = [&](std::uint64_t page, const auto&) {
    // The second argument from read_pages is ignored; only the page number and the remembered
    // query shape the request.
    return datacite_request(agent, query_in_use, page_size, page);
  };
  const auto read = [](const json& answer, std::uint64_t wanted) {
    // page_of pairs at most wanted records with whether the answer has a next link.
    return page_of(read_datacite_page(answer, wanted), has_next_link(answer));
  };
  // first is moved in as the answer for page one.
  return read_pages(exchange, {.last_page = datacite_last_page, .limit = limit}, std::move(first), request_for, read);
}

SourceAnswer search_datacite(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  // core::get_json is the exchange for live requests; search_datacite_with accepts any
  // JsonExchange, so another one can be passed in its place.
  return search_datacite_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
