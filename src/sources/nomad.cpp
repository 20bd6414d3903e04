/*
 * Lists NOMAD's datasets by following the service's cursor. Each request asks for a page of 1000
 * records. read_nomad_page maps the page's data list and keeps its next_page_after_value cursor.
 * list_nomad_with hands both to fetch_pages, saying there are more pages exactly when a cursor
 * came back, capping the run at nomad_last_page pages and asking it to stop when a cursor repeats.
 */
#include "sources/nomad.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest nomad_request(std::shared_ptr<core::HttpAgent> agent, const std::optional<std::string>& after) {
  auto request = catalog_request(std::move(agent), fmt::format("{}/prod/v1/api/v1/datasets/", nomad_host));
  request = add_query_u32(std::move(request), "page_size", 1000);
  // The first request has no cursor, so the parameter is left out.
  if (after) request = add_query_display(std::move(request), "page_after_value", *after);
  return request;
}

std::optional<core::Dataset> nomad_item_to_dataset(const json& item) {
  const auto id = core::json_text_at(item, "/dataset_id");
  if (!id) return std::nullopt;
  const auto title = core::json_text_at(item, "/dataset_name");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/prod/v1/gui/dataset/id/{}", nomad_host, *id));
  if (const auto doi = core::json_text_at(item, "/doi")) dataset.doi = core::extract_doi(*doi);
  dataset.updated = core::normalize_date(core::json_text_at(item, "/dataset_create_time"));
  return core::finish_dataset(std::move(dataset));
}

NomadPage read_nomad_page(const json& answer) {
  NomadPage page;
  if (const json* data = core::json_at(answer, "/data")) {
    // The whole page is mapped with no cap; a missing /data leaves the page without records, but
    // its cursor is still read.
    page.records = map_items(*data, std::numeric_limits<std::uint64_t>::max(), nomad_item_to_dataset);
  }
  // An absent cursor marks the last page.
  page.next = core::json_text_at(answer, "/pagination/next_page_after_value");
  return page;
}

SourceAnswer list_nomad_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent) {
  // The page number is ignored: the cursor alone chooses the page.
  const auto request_for = [&](std::uint64_t, const std::optional<std::string>& after) {
    return nomad_request(agent, after);
  };
  // This reader never fails, so the failure kind is never produced here.
  const auto read = [](const json& answer, std::uint64_t) -> core::Result<Page, core::FailureKind> {
    NomadPage page = read_nomad_page(answer);
    const bool more = page.next.has_value();
    return Page{std::move(page.records), more, std::move(page.next)};
  };
  // A cursor that does not move would only fetch the same page again.
  return fetch_pages(exchange, {.last_page = nomad_last_page, .stop_on_repeated_cursor = true}, request_for, read);
}

SourceAnswer list_nomad(const core::SourceContext& context) { return list_nomad_with(core::get_json, context.agent); }

}  // namespace quorvane::sources
