/*
 * Searches the DataONE Solr index. search_dataone first splits the query with dataone_query_words;
 * when no word remains, it returns an empty list without sending any request. Otherwise
 * dataone_request asks for current metadata records that match every word. read_dataone_answer
 * then maps each element of response.docs through dataone_item_to_dataset, which takes its DOI and
 * publisher from the private helpers.
 */
#include "sources/dataone.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

constexpr std::string_view node_prefix = "urn:node:";

// Empty words come from adjacent separators. The operators are dropped only in upper case, since
// once joined with AND they would read as query syntax; a lower-case "or" is kept as an ordinary
// word.
void add_word(std::vector<std::string>& words, std::string_view word) {
  if (word.empty() || word == "OR" || word == "AND" || word == "NOT") return;
  words.emplace_back(word);
}

// Identifiers are DOIs only when they say so: "doi:" first, or a link to the resolver.
bool names_a_doi(std::string_view candidate) {
  // Lower-casing lets the prefix test match "DOI:" as well as "doi:". The link test also requires
  // "10." straight after the resolver marker.
  const std::string lower = core::ascii_lower(candidate);
  if (lower.starts_with("doi:")) return true;
  return lower.find(std::string(doi_link_marker()) + "10.") != std::string::npos;
}

std::optional<std::string> doi(const json& item) {
  // seriesId is tried before id. A candidate that does not name a DOI, or from which none is
  // extracted, falls through to the next.
  for (const std::string_view pointer : {"/seriesId", "/id"}) {
    const auto candidate = core::json_text_at(item, pointer);
    if (!candidate || !names_a_doi(*candidate)) continue;
    if (auto found = core::extract_doi(*candidate)) return found;
  }
  return std::nullopt;
}

// The data's creators, else the contact's organisation, else the member node that holds it.
std::optional<std::string> publisher(const json& item) {
  if (auto origin = core::json_text_at(item, "/origin/0")) return origin;
  if (auto organisation = core::json_text_at(item, "/contactOrganization/0")) return organisation;
  auto source = core::json_text_at(item, "/datasource");
  if (!source) return std::nullopt;
  std::string_view node = *source;
  while (node.starts_with(node_prefix)) node.remove_prefix(node_prefix.size());
  if (node.empty()) return std::nullopt;
  return std::string(node);
}

}  // namespace

std::vector<std::string> dataone_query_words(std::string_view query) {
  std::vector<std::string> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < query.size()) {
    std::size_t next = at;
    // next_scalar moves next past the one scalar at at. A scalar that is not a letter or digit
    // ends the word begun at start, and the next word begins after it. For example, "soil, water"
    // gives "soil", an empty word that add_word drops, and "water".
    if (!core::is_alphanumeric(core::next_scalar(query, next))) {
      add_word(words, query.substr(start, at - start));
      start = next;
    }
    at = next;
  }
  add_word(words, query.substr(start));
  return words;
}

core::FetchRequest dataone_request(std::shared_ptr<core::HttpAgent> agent, const std::vector<std::string>& words,
                                   std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/cn/v2/query/solr/", dataone_host));
  // The words are joined with " AND ", so {"soil", "water"} is sent as "soil AND water".
  request = add_query_owned(std::move(request), "q", fmt::format("{}", fmt::join(words, " AND ")));
  // The filter keeps metadata records that no later version obsoletes, and fl asks only for the
  // fields the item reader uses.
  request = core::add_query(std::move(request), "fq", "formatType:METADATA AND -obsoletedBy:*");
  request = core::add_query(std::move(request), "fl",
                            "id,seriesId,title,abstract,dateUploaded,datasource,origin,contactOrganization");
  request = core::add_query_int(std::move(request), "rows", limit);
  return core::add_query(std::move(request), "wt", "json");
}

std::optional<core::Dataset> dataone_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  const auto id = core::json_text_at(item, "/id");
  if (!id) return std::nullopt;
  // The record links to the view page of its id, which is why an item without an id gives no
  // record.
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/view/{}", dataone_host, *id));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/abstract"));
  dataset.publisher = publisher(item);
  dataset.doi = doi(item);
  dataset.updated = core::normalize_date(core::json_text_at(item, "/dateUploaded"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_dataone_answer(const json& answer, std::uint64_t limit) {
  const auto items = find_items(answer, "/response/docs", "no response.docs");
  if (!items) return core::fail(items.error());
  return map_items(*items.value(), limit, dataone_item_to_dataset);
}

SourceAnswer search_dataone(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  const std::vector<std::string> words = dataone_query_words(query);
  // Nothing to search for: asking would only list the whole index.
  if (words.empty()) return std::vector<core::Dataset>{};
  return ask_json(dataone_request(context.agent, words, limit), read_dataone_answer, limit);
}

}  // namespace quorvane::sources
