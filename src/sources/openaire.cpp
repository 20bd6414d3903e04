/*
 * Searches the OpenAIRE Graph for datasets and turns each result into a record. openaire_request
 * builds a one-page query, read_openaire_answer maps the results array through
 * openaire_item_to_dataset, and search_openaire_with sends the query and, if the service answers
 * 400 or 500, sends a rewritten query once more. Within an item, openaire_doi picks the first
 * usable DOI from pids. record_url prefers that DOI's resolver link, and aliases collects the
 * later DOIs and the other instance links, skipping the record's own URL and duplicates.
 */
#include "sources/openaire.h"

#include <algorithm>
#include <vector>

#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Keeps the pids index so the alias scan can resume just after the entry that gave the record's
// DOI, rather than listing that DOI again.
struct FoundDoi {
  std::string doi;
  std::size_t index;  // of the pids entry that gave it
};

// The DOI of the first entry of `pids` from `from` on whose scheme is "doi" and whose value holds one.
std::optional<FoundDoi> openaire_doi(const json* pids, std::size_t from) {
  // A missing or non-array pids gives no DOI, and this also ends the alias loop.
  if (pids == nullptr || !pids->is_array()) return std::nullopt;
  for (std::size_t i = from; i < pids->size(); ++i) {
    const json& entry = (*pids)[i];
    if (!entry.is_object()) continue;
    const auto scheme = entry.find("scheme");
    if (scheme == entry.end() || !scheme->is_string() || scheme->get_ref<const std::string&>() != "doi") continue;
    const auto value = core::json_text_at(entry, "/value");
    if (!value) continue;
    // An entry whose value yields no DOI is passed over and the scan goes on, so a malformed first
    // DOI does not hide a later one.
    if (auto doi = core::extract_doi(*value)) return FoundDoi{std::move(*doi), i};
  }
  return std::nullopt;
}

std::optional<std::string> link_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  // Invisible characters are removed before trimming, so a link made only of them and white space
  // counts as empty and is dropped.
  const std::string stripped = core::strip_invisible(value.get_ref<const std::string&>());
  const std::string_view trimmed = core::trim_white_space(stripped);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The item's other DOIs, then its instance links that do not go through the DOI resolver: the same
// dataset as other sources list it.
std::vector<std::string> aliases(const json& item, const std::optional<FoundDoi>& doi, const std::string& url) {
  std::vector<std::string> taken;
  const auto take = [&](std::string text) {
    // Once openaire_alias_limit texts are taken, every later candidate is dropped. Because DOIs
    // are offered first, they can crowd out instance links.
    if (taken.size() >= openaire_alias_limit || text == url) return;
    if (std::find(taken.begin(), taken.end(), text) != taken.end()) return;
    taken.push_back(std::move(text));
  };
  const json* pids = core::json_at(item, "/pids");
  // Each step restarts at the index after the last hit, so each later DOI entry is read once. An
  // item with no DOI at all gives no pid aliases.
  for (auto next = doi ? openaire_doi(pids, doi->index + 1) : std::nullopt; next;
       next = openaire_doi(pids, next->index + 1)) {
    take(std::move(next->doi));
  }
  const json* instances = core::json_at(item, "/instances");
  if (instances == nullptr || !instances->is_array()) return taken;
  const std::string_view marker = doi_link_marker();
  for (const json& instance : *instances) {
    const json* urls = core::json_at(instance, "/urls");
    if (urls == nullptr || !urls->is_array()) continue;
    for (const json& value : *urls) {
      auto link = link_text(value);
      // A link that holds the resolver marker anywhere is skipped.
      if (link && link->find(marker) == std::string::npos) take(std::move(*link));
    }
  }
  return taken;
}

// Tries the DOI link, then the first URL of the first instance, then the Explore page built from
// the id. If all three are absent, the item is dropped.
std::optional<std::string> record_url(const json& item, const std::optional<FoundDoi>& doi) {
  if (doi) return doi_link(doi->doi);
  if (auto link = core::json_text_at(item, "/instances/0/urls/0")) return link;
  if (auto id = core::json_text_at(item, "/id")) return std::string(openaire_explore_page) + *id;
  return std::nullopt;
}

}  // namespace

core::FetchRequest openaire_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit) {
  auto request = live_request(std::move(agent), std::string(openaire_endpoint));
  request = core::add_query(std::move(request), "search", query);
  request = core::add_query(std::move(request), "type", "dataset");
  // The page size is kept between 1 and 100: a limit of 0 asks for 1, and 250 asks for 100.
  return core::add_query_int(std::move(request), "pageSize", std::clamp<std::uint64_t>(limit, 1, 100));
}

std::string openaire_rewrite(std::string_view query) {
  std::string spaced(query);
  // Only these three characters change. For example, "sea ice" AND (arctic) first becomes the same
  // text with spaces in their places, and lowercase_operator_words then handles the operator
  // words.
  std::replace_if(
      spaced.begin(), spaced.end(), [](char c) { return c == '"' || c == '(' || c == ')'; }, ' ');
  return lowercase_operator_words(spaced);
}

std::optional<core::Dataset> openaire_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/mainTitle");
  if (!title) return std::nullopt;
  // The scan starts at entry 0 to find the record's own DOI; its index then seeds the alias scan.
  const auto doi = openaire_doi(core::json_at(item, "/pids"), 0);
  const auto url = record_url(item, doi);
  if (!url) return std::nullopt;

  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/descriptions/0"));
  dataset.publisher = core::json_text_at(item, "/publisher");
  if (doi) dataset.doi = doi->doi;
  dataset.license = core::json_text_at(item, "/instances/0/license");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/publicationDate"));
  dataset.popularity = core::json_u64(item, "/indicators/usageCounts/downloads");
  // Runs after the URL is stored, so the record's own link is left out of its aliases.
  dataset.aliases = aliases(item, doi, dataset.url);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_openaire_answer(const json& answer, std::uint64_t limit) {
  auto items = find_items(answer, "/results", "no results array");
  // An answer without a results array fails as a whole, rather than giving zero records.
  if (!items) return core::fail(std::move(items).error());
  return map_items(*items.value(), limit, openaire_item_to_dataset);
}

SourceAnswer search_openaire_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                  std::string_view query, std::uint64_t limit) {
  // query_to_retry receives both the rewritten and the originally sent query.
  const auto rewrite = [](std::string_view sent) { return query_to_retry(openaire_rewrite(sent), sent); };
  return retry_rewritten({400, 500}, query, rewrite, [&](std::string_view sent) {
    return ask_json_with(exchange, openaire_request(agent, sent, limit), read_openaire_answer, limit);
  });
}

SourceAnswer search_openaire(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  // Uses core::get_json as the exchange; search_openaire_with lets another exchange be passed in
  // instead.
  return search_openaire_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
