/*
 * Resolves a query to Data Commons statistical variables and turns each one into a dataset record
 * that links to its browser page. search_datacommons needs the Data Commons API key from the
 * context's credentials and fails as unauthorized without it. datacommons_request sends the key in
 * an X-API-Key header and asks the indicator resolver about the query. The answer is fetched
 * through get_json_items with the candidates pointer, the limit and the converter.
 * read_datacommons_answer then requires an entities member and maps the first entity's candidates,
 * keeping those typed StatisticalVariable that have a dcid.
 */
#include "sources/datacommons.h"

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

// The resolver lists every candidate it finds, however many, and gives no way to ask for fewer.
constexpr std::string_view candidates_pointer = "/entities/0/candidates";

// True only when typeOf is an array that holds the exact string StatisticalVariable; a missing or
// non-array typeOf gives false.
bool is_statistical_variable(const json& candidate) {
  const json* types = core::json_at(candidate, "/typeOf");
  return types != nullptr && types->is_array() && std::any_of(types->begin(), types->end(), [](const json& type) {
           return type.is_string() && type.get_ref<const std::string&>() == "StatisticalVariable";
         });
}

}  // namespace

core::FetchRequest datacommons_request(std::shared_ptr<core::HttpAgent> agent, const core::Credential& key,
                                       std::string_view query) {
  auto request = live_request(std::move(agent), fmt::format("{}/v2/resolve", datacommons_api_host));
  request = core::with_credential_header(std::move(request), "X-API-Key", secret_text(key));
  request = core::add_query(std::move(request), "nodes", query);
  return core::add_query(std::move(request), "resolver", "indicator");
}

std::optional<core::Dataset> datacommons_item_to_dataset(const json& candidate) {
  if (!is_statistical_variable(candidate)) return std::nullopt;
  const auto dcid = core::json_text_at(candidate, "/dcid");
  if (!dcid) return std::nullopt;
  const auto name = core::json_text_at(candidate, "/name");
  core::Dataset dataset =
      core::new_dataset(name ? *name : *dcid, fmt::format("{}/browser/{}", datacommons_web_host, *dcid));
  dataset.publisher = "Data Commons";
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_datacommons_answer(const json& answer, std::uint64_t limit) {
  if (!answer.is_object() || !answer.contains("entities")) {
    return core::fail(core::FailureKind::shape("no entities array"));
  }
  const json* candidates = core::json_at(answer, candidates_pointer);
  // An entities member with no first entity, or a first entity with no candidates, gives an empty
  // list rather than a failure.
  if (candidates == nullptr) return std::vector<core::Dataset>{};
  return map_items(*candidates, limit, datacommons_item_to_dataset);
}

SourceAnswer search_datacommons(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  const core::FoundCredential* key = context.credentials.find(core::CredentialKey::DatacommonsApiKey);
  // Without the key, no request is made and the failure carries status 401.
  if (key == nullptr) return core::fail(core::FailureKind::unauthorized(401));
  auto answer = get_json_items(datacommons_request(context.agent, key->credential, query), candidates_pointer, limit,
                               datacommons_item_to_dataset);
  if (!answer) return core::fail(std::move(answer).error());
  // Failures from the fetch are passed on unchanged; a successful answer is read here with the
  // same limit.
  return read_datacommons_answer(answer.value(), limit);
}

}  // namespace quorvane::sources
