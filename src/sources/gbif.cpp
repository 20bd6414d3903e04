/*
 * Searches the GBIF dataset registry and maps each result to a record. The request sends the query
 * and a limit capped at the largest page. Each result needs a title and a key, and the key forms
 * the page link. Creative Commons licence addresses are shortened to their identifiers, and the
 * registry's words for no licence drop the field.
 */
#include "sources/gbif.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

constexpr std::uint64_t largest_page_size = 1000;

struct KnownLicense {
  std::string_view address;
  std::string_view id;
};

// The registry allows only these three licences and writes them as their legal-code addresses.
constexpr std::array<KnownLicense, 3> known_licenses = {{
    {"http://creativecommons.org/licenses/by/4.0/legalcode", "CC-BY-4.0"},
    {"http://creativecommons.org/licenses/by-nc/4.0/legalcode", "CC-BY-NC-4.0"},
    {"http://creativecommons.org/publicdomain/zero/1.0/legalcode", "CC0-1.0"},
}};

}  // namespace

core::FetchRequest gbif_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/v1/dataset/search", gbif_api_host));
  request = core::add_query(std::move(request), "q", query);
  // Example: a limit of 0 asks for 1 result and a limit of 5000 asks for 1000.
  return core::add_query_int(std::move(request), "limit", std::clamp<std::uint64_t>(limit, 1, largest_page_size));
}

std::optional<std::string> gbif_license(std::string_view text) {
  // Matching ignores case, so an upper-case address still maps to its identifier. Text that
  // matches nothing is returned in its own case.
  const std::string lower = core::ascii_lower(text);
  for (const auto& known : known_licenses) {
    if (lower == known.address) return std::string(known.id);
  }
  // "Unspecified" and "unsupported", in any case, mean no licence.
  if (lower == "unspecified" || lower == "unsupported") return std::nullopt;
  return std::string(text);
}

std::optional<core::Dataset> gbif_item_to_dataset(const json& item) {
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  const auto key = core::json_text_at(item, "/key");
  if (!key) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/dataset/{}", gbif_page_host, *key));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  if (const auto doi = core::json_text_at(item, "/doi")) dataset.doi = core::extract_doi(*doi);
  dataset.publisher = core::json_text_at(item, "/publishingOrganizationTitle");
  // The licence field is left unset when the item has no licence text.
  if (const auto license = core::json_text_at(item, "/license")) dataset.license = gbif_license(*license);
  dataset.updated = core::normalize_date(core::json_text_at(item, "/modified"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_gbif_answer(const json& answer, std::uint64_t limit) {
  const auto items = find_items(answer, "/results", "no results array");
  if (!items) return core::fail(items.error());
  // A missing "results" array fails as a shape failure. Otherwise at most `limit` items are
  // mapped.
  return map_items(*items.value(), limit, gbif_item_to_dataset);
}

SourceAnswer search_gbif(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(gbif_request(context.agent, query, limit), read_gbif_answer, limit);
}

}  // namespace quorvane::sources
