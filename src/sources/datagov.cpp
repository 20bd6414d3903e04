/*
 * Searches the data.gov catalogue and turns each result into a dataset record. datagov_request
 * picks the keyed gateway or the catalogue's own search, depending on whether a DatagovApiKey
 * credential is found. ask_json hands the parsed answer to read_datagov_answer, which passes each
 * element of the results array to datagov_item_to_dataset. The item reader takes the same fields
 * whichever endpoint answered.
 */
#include "sources/datagov.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/markdown.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// The harvester's stand-ins for a missing value.
constexpr std::string_view no_description = "No description found";
constexpr std::string_view unknown_license_suffix = "/unknown-license";

}  // namespace

core::FetchRequest datagov_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                   std::string_view query, std::uint64_t limit) {
  // This one lookup decides both the endpoint and the header below, so the key is attached only to
  // the gateway request.
  const core::FoundCredential* key = credentials.find(core::CredentialKey::DatagovApiKey);
  auto request = key != nullptr
                     ? live_request(std::move(agent), fmt::format("{}/technology/datagov/v4/search", gsa_api_host))
                     : live_request(std::move(agent), fmt::format("{}/search", datagov_catalog_host));
  request = core::add_query(std::move(request), "q", query);
  request = core::add_query_int(std::move(request), "per_page", limit);
  if (key != nullptr)
    request = core::with_credential_header(std::move(request), "X-Api-Key", secret_text(key->credential));
  return request;
}

// Both slug and title are required, because the record's link is the catalogue page built from the
// slug. An item missing either gives no record.
std::optional<core::Dataset> datagov_item_to_dataset(const json& item) {
  const auto slug = core::json_text_at(item, "/slug");
  if (!slug) return std::nullopt;
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/dataset/{}", datagov_catalog_host, *slug));
  // A description equal to no_description counts as absent. Any other is converted from Markdown
  // to plain text and clipped to description_limit.
  if (const auto description = core::json_text_at(item, "/description");
      description && *description != no_description) {
    dataset.description = core::clip_text(core::markdown_to_text(*description), core::description_limit);
  }
  const auto landing_page = core::json_text_at(item, "/dcat/landingPage");
  // The DOI is sought in dcat DOI, then dcat identifier, then the landing page. Each later field
  // is tried only while nothing has been extracted, and the landing page only when it contains the
  // resolver link marker.
  if (const auto doi = core::json_text_at(item, "/dcat/DOI")) dataset.doi = core::extract_doi(*doi);
  if (!dataset.doi) {
    if (const auto identifier = core::json_text_at(item, "/dcat/identifier"))
      dataset.doi = core::extract_doi(*identifier);
  }
  if (!dataset.doi && landing_page && landing_page->find(doi_link_marker()) != std::string::npos) {
    dataset.doi = core::extract_doi(*landing_page);
  }
  dataset.publisher = core::json_text_at(item, "/dcat/publisher/name");
  if (!dataset.publisher) dataset.publisher = core::json_text_at(item, "/organization/name");
  dataset.license = core::json_text_at(item, "/dcat/license");
  // A license whose text ends in unknown_license_suffix is cleared, so the record carries no
  // license.
  if (dataset.license && dataset.license->ends_with(unknown_license_suffix)) dataset.license.reset();
  dataset.updated = core::normalize_date(core::json_text_at(item, "/dcat/modified"));
  dataset.popularity = core::json_u64(item, "/popularity");
  // The landing page is kept as an alias even when it also supplied the DOI.
  if (landing_page) dataset.aliases.push_back(*landing_page);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_datagov_answer(const json& answer, std::uint64_t limit) {
  const auto results = find_items(answer, "/results", "no results array");
  if (!results) return core::fail(results.error());
  // Unlike most services', a list here that is not an array is no answer at all.
  if (!results.value()->is_array()) return core::fail(core::FailureKind::shape("no results array"));
  return map_items(*results.value(), limit, datagov_item_to_dataset);
}

SourceAnswer search_datagov(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(datagov_request(context.agent, context.credentials, query, limit), read_datagov_answer, limit);
}

}  // namespace quorvane::sources
