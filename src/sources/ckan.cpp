/*
 * Searches a CKAN portal described by a CkanConfig and turns the packages in a package_search
 * answer into dataset records. ckan_family_search builds the request with ckan_request and passes
 * it to ask_json together with read_ckan_answer, the config and the row count. read_ckan_answer
 * checks the success flag and maps each result through ckan_package_to_dataset. That converter
 * fills most fields from ordered chains of fallbacks over the package's own members and its extras
 * list. The config supplies the API base, the page prefix for record links, and whether
 * organisation titles hold two languages.
 */
#include "sources/ckan.h"

#include <string>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/markdown.h"
#include "core/query_pairs.h"
#include "core/text.h"
#include "sources/toolkit.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// The value of the first extra with this key that has one. Portals put harvested metadata there.
std::optional<std::string> extra(const json& package, std::string_view key) {
  // A missing extras member, or one that is not an array, gives nothing.
  const json* extras = core::json_at(package, "/extras");
  if (extras == nullptr || !extras->is_array()) return std::nullopt;
  for (const json& item : *extras) {
    if (!item.is_object()) continue;
    const auto found = item.find("key");
    // Entries that are not objects, have no string key, or have a key differing even in letter
    // case are skipped; a matching key with no value text moves on to the next entry.
    if (found == item.end() || !found->is_string() || found->get_ref<const std::string&>() != key) continue;
    if (auto value = core::json_text_at(item, "/value")) return value;
  }
  return std::nullopt;
}

// Tried in this order: the DOI extra, the digital_object_identifier member, then the identifier
// extra only if it looks like a DOI. The raw text is returned, and the caller extracts the DOI
// from it.
std::optional<std::string> doi_text(const json& package) {
  if (auto doi = extra(package, "DOI")) return doi;
  if (auto doi = core::json_text_at(package, "/digital_object_identifier")) return doi;
  // Only the first identifier counts: later ones describe other things (an ISBN, a local number).
  auto identifier = extra(package, "identifier");
  // E.g. an identifier of 10.1234/abc is taken, while an ISBN such as 978-3-16-148410-0 is not.
  if (identifier && (identifier->starts_with("10.") || identifier->find(doi_link_marker()) != std::string::npos)) {
    return identifier;
  }
  return std::nullopt;
}

// With bilingual titles, only the part before the first " | " is kept, e.g. Water Office | Office
// de l'eau gives Water Office. A title without that separator is kept whole, and so is any title
// when the portal is not bilingual.
std::optional<std::string> organisation_title(const json& package, bool bilingual) {
  auto title = core::json_text_at(package, "/organization/title");
  if (!title || !bilingual) return title;
  const auto separator = title->find(" | ");
  if (separator == std::string::npos) return title;
  return title->substr(0, separator);
}

// The first value found wins: the publisher_name extra, the organisation title, the Publisher
// extra, then author. Extra keys match case-sensitively, which is why two spellings are tried.
std::optional<std::string> publisher(const json& package, const CkanConfig& config) {
  if (auto name = extra(package, "publisher_name")) return name;
  if (auto organisation = organisation_title(package, config.org_title_bilingual)) return organisation;
  if (auto name = extra(package, "Publisher")) return name;
  return core::json_text_at(package, "/author");
}

std::optional<std::string> license(const json& package) {
  // license_title comes first; without it, the license of the first resource that has one is used.
  auto text = core::json_text_at(package, "/license_title");
  if (!text) {
    if (const json* resources = core::json_at(package, "/resources"); resources != nullptr && resources->is_array()) {
      for (const json& resource : *resources) {
        if ((text = core::json_text_at(resource, "/license"))) break;
      }
    }
  }
  // Some portals put a whole licence text here instead of its name.
  if (!text || core::char_count(*text) > 100) return std::nullopt;
  // A package whose license_id is notspecified gets no licence, even when a licence title was
  // found.
  if (core::json_text_at(package, "/license_id") == "notspecified") return std::nullopt;
  return text;
}

std::optional<std::string> updated(const json& package) {
  // Five candidates are tried in order of preference, and the first present one is passed to
  // normalize_date.
  auto text = core::json_text_at(package, "/last_modified");
  if (!text) text = extra(package, "modified");
  if (!text) text = extra(package, "dcat_modified");
  if (!text) text = core::json_text_at(package, "/remote_last_updated");
  if (!text) text = core::json_text_at(package, "/metadata_modified");
  return core::normalize_date(text);
}

// The notes are Markdown, whose structure lives in its line breaks: they go to the converter as
// written, not through the one-line text reading, or tables and lists would come out as markup.
std::optional<std::string> description(const json& package) {
  const json* notes = core::json_at(package, "/notes");
  if (notes != nullptr && notes->is_string()) return core::markdown_to_text(notes->get_ref<const std::string&>());
  // Reached when notes is missing or is not a string; json_text_at decides what such a value
  // gives.
  return core::json_text_at(package, "/notes");
}

}  // namespace

core::FetchRequest ckan_request(std::shared_ptr<core::HttpAgent> agent, const CkanConfig& config,
                                std::string_view query, std::uint64_t per_source) {
  // The action name is appended directly to config.api, so config.api has to end where an action
  // name can follow.
  auto request = live_request(std::move(agent), std::string(config.api) + "/package_search");
  request = core::add_query(std::move(request), "q", query);
  // The filter query keeps only packages whose dataset_type is dataset.
  request = core::add_query(std::move(request), "fq", "dataset_type:dataset");
  // Unlike the other sources, rows is not clamped here: per_source is sent as given.
  return core::add_query_int(std::move(request), "rows", per_source);
}

std::optional<core::Dataset> ckan_package_to_dataset(const json& package, const CkanConfig& config) {
  const auto name = core::json_text_at(package, "/name");
  if (!name) return std::nullopt;
  const auto title = core::json_text_at(package, "/title");
  const auto doi = doi_text(package);
  // The title falls back to the package name. The link is config.page followed by the name, e.g.
  // prefix P and name rain-2020 give P followed by rain-2020.
  core::Dataset dataset = core::new_dataset(title ? *title : *name, std::string(config.page) + *name);
  dataset = core::set_description(std::move(dataset), description(package));
  if (doi) dataset.doi = core::extract_doi(*doi);
  dataset.publisher = publisher(package, config);
  dataset.license = license(package);
  dataset.updated = updated(package);
  dataset.popularity = core::json_u64(package, "/total_res_downloads");
  // The package's url becomes an alias only when it starts with http, which keeps out relative
  // paths and other values that are not web links.
  if (auto link = core::json_text_at(package, "/url"); link && link->starts_with("http")) {
    dataset.aliases.push_back(std::move(*link));
  }
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_ckan_answer(const json& answer, const CkanConfig& config, std::uint64_t per_source) {
  const json* success = core::json_at(answer, "/success");
  // The answer must be an object whose success member is a boolean set to true; a missing,
  // non-boolean or false flag is a shape failure.
  if (!answer.is_object() || success == nullptr || !success->is_boolean() || !success->get<bool>()) {
    return core::fail(core::FailureKind::shape("CKAN did not report success"));
  }
  // A successful answer without results has none to give.
  const json* results = core::json_at(answer, "/result/results");
  // Only the absence of result.results is handled here; a value of another type goes on to
  // map_items.
  if (results == nullptr) return std::vector<core::Dataset>{};
  // The lambda binds the config so that map_items gets a converter that takes one argument.
  return map_items(*results, per_source, [&](const json& package) { return ckan_package_to_dataset(package, config); });
}

SourceAnswer ckan_family_search(std::shared_ptr<core::HttpAgent> agent, const CkanConfig& config,
                                std::string_view query, std::uint64_t per_source) {
  // The config and per_source reach read_ckan_answer through the trailing arguments of ask_json.
  return ask_json(ckan_request(std::move(agent), config, query, per_source), read_ckan_answer, config, per_source);
}

}  // namespace quorvane::sources
