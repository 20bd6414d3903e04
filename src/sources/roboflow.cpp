/*
 * Searches Roboflow Universe projects page by page with the caller's key and turns each project
 * into a catalogue record. search_roboflow plugs in the network exchange. search_roboflow_with
 * builds each page's request with roboflow_request and walks pages with fetch_pages. Its reader
 * finds the list with read_roboflow_page, which maps items through roboflow_item_to_dataset. A
 * link set shared by every page's read drops projects already returned, so a page of repeats ends
 * the walk.
 */
#include "sources/roboflow.h"

#include <fmt/format.h>

#include <unordered_set>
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

// Looks under results, then data, then projects, and takes the first one that is an array; results
// holding a non-array still falls through to data. A bare array answer is itself the list;
// anything else gives null, which read_roboflow_page turns into a Shape failure.
const json* result_list(const json& answer) {
  for (const std::string_view pointer : {"/results", "/data", "/projects"}) {
    const json* list = core::json_at(answer, pointer);
    if (list != nullptr && list->is_array()) return list;
  }
  return answer.is_array() ? &answer : nullptr;
}

}  // namespace

core::FetchRequest roboflow_request(std::shared_ptr<core::HttpAgent> agent, const core::Credential& key,
                                    std::string_view query, std::uint64_t page) {
  auto request = live_request(std::move(agent), fmt::format("{}/universe/search", roboflow_api_host));
  request = core::add_query(std::move(request), "q", query);
  request = core::add_query_int(std::move(request), "page", page);
  return add_authorization_header(std::move(request), authorization_value(key));
}

// The title prefers name over title, and the link prefers url over link; an item lacking either is
// dropped. A missing description falls back to the project type, and a missing star count to the
// download count.
std::optional<core::Dataset> roboflow_item_to_dataset(const json& item) {
  auto title = core::json_text_at(item, "/name");
  if (!title) title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  auto url = core::json_text_at(item, "/url");
  if (!url) url = core::json_text_at(item, "/link");
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  if (!dataset.description) dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/type"));
  dataset.license = core::json_text_at(item, "/license");
  dataset.popularity = core::json_u64(item, "/stars");
  if (!dataset.popularity) dataset.popularity = core::json_u64(item, "/downloads");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_roboflow_page(const json& answer, std::uint64_t limit) {
  const json* list = result_list(answer);
  if (list == nullptr) return core::fail(core::FailureKind::shape("no result list"));
  return map_items(*list, limit, roboflow_item_to_dataset);
}

SourceAnswer search_roboflow_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                  const core::Credentials& credentials, std::string_view query, std::uint64_t limit) {
  const core::FoundCredential* key = credentials.find(core::CredentialKey::RoboflowApiKey);
  if (key == nullptr) return core::fail(core::FailureKind::unauthorized(401));
  const auto request_for = [&](std::uint64_t page, const auto&) {
    return roboflow_request(agent, key->credential, query, page);
  };
  // Pages overlap, so each is read for the whole limit and only the projects not seen before
  // count; a page with nothing new means the service has no more to give.
  std::unordered_set<std::string> links;
  // missing is how many records the walk still lacks; the page is read for the whole limit so that
  // repeats cannot crowd new projects out. For example, with a limit of 10 and 8 held, a page with
  // 4 unseen links records all 4 in links, keeps 2 and sets more.
  const auto read = [&](const json& answer, std::uint64_t missing) -> core::Result<Page, core::FailureKind> {
    auto page = read_roboflow_page(answer, limit);
    if (!page) return core::fail(std::move(page).error());
    Page fresh;
    for (core::Dataset& record : page.value()) {
      if (!links.insert(record.url).second) continue;
      // Any unseen link marks the page as fruitful even when missing stops it from being kept; a
      // page of only repeats leaves more false and ends the walk.
      fresh.more = true;
      if (fresh.records.size() < missing) fresh.records.push_back(std::move(record));
    }
    return fresh;
  };
  // The walk stops at roboflow_last_page or once limit records are held; a failure on any page
  // fails the whole search, since later_failure_keeps_records stays false.
  return fetch_pages(exchange, Paging{.last_page = roboflow_last_page, .limit = limit}, request_for, read);
}

SourceAnswer search_roboflow(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_roboflow_with(core::get_json, context.agent, context.credentials, query, limit);
}

}  // namespace quorvane::sources
