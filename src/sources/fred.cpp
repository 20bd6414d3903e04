/*
 * Searches FRED series by text. The request carries the query, the API key as a credential query
 * value, JSON as the format and a clamped limit. Each element of the answer's "seriess" array
 * becomes a record named by its title and id. Without a FRED key in the context, the search fails
 * as unauthorized before any request is made.
 */
#include "sources/fred.h"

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

// Frequency and units, as far as they are given.
std::optional<std::string> series_detail(const json& series) {
  const auto frequency = core::json_text_at(series, "/frequency");
  const auto units = core::json_text_at(series, "/units");
  // Example: "Monthly" and "Percent" give "Monthly, Percent". Either one alone is returned as it
  // is, and none when neither is given.
  if (frequency && units) return fmt::format("{}, {}", *frequency, *units);
  return frequency ? frequency : units;
}

}  // namespace

core::FetchRequest fred_request(std::shared_ptr<core::HttpAgent> agent, const core::Credential& key,
                                std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/fred/series/search", fred_api_host));
  request = core::add_query(std::move(request), "search_text", query);
  request = core::with_credential_query(std::move(request), "api_key", secret_text(key));
  request = core::add_query(std::move(request), "file_type", "json");
  // The limit is clamped to 1..1000, so 0 asks for one series.
  return core::add_query_int(std::move(request), "limit", std::clamp<std::uint64_t>(limit, 1, 1000));
}

std::optional<core::Dataset> fred_item_to_dataset(const json& series) {
  const auto id = core::json_text_at(series, "/id");
  const auto title = core::json_text_at(series, "/title");
  if (!id || !title) return std::nullopt;
  // The id is appended to the title, so two series that share a title still get distinct names.
  // The id also forms the series page link.
  core::Dataset dataset =
      core::new_dataset(fmt::format("{} ({})", *title, *id), fmt::format("{}/series/{}", fred_web_host, *id));
  auto description = core::json_text_at(series, "/notes");
  // Notes are preferred. Frequency and units describe the series only when there are no notes.
  if (!description) description = series_detail(series);
  dataset = core::set_description(std::move(dataset), std::move(description));
  dataset.publisher = "Federal Reserve Bank of St. Louis";
  dataset.updated = core::normalize_date(core::json_text_at(series, "/last_updated"));
  dataset.popularity = core::json_u64(series, "/popularity");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_fred_answer(const json& answer, std::uint64_t limit) {
  const auto seriess = find_items(answer, "/seriess", "no seriess array");
  // A missing array passes on the failure that find_items built.
  if (!seriess) return core::fail(seriess.error());
  return map_items(*seriess.value(), limit, fred_item_to_dataset);
}

SourceAnswer search_fred(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  const core::FoundCredential* key = context.credentials.find(core::CredentialKey::FredApiKey);
  // A missing key is reported as a 401, the same as a refusal by the service.
  if (key == nullptr) return core::fail(core::FailureKind::unauthorized(401));
  return ask_json(fred_request(context.agent, key->credential, query, limit), read_fred_answer, limit);
}

}  // namespace quorvane::sources
