/*
 * Lists every public OpenNeuro dataset through the GraphQL API, one cursor page at a time.
 * openneuro_request posts the query with the cursor, and read_openneuro_page turns the edges into
 * records and keeps the end cursor when another page follows. list_openneuro_with hands both to
 * fetch_pages, with openneuro_last_page as its last_page.
 */
#include "sources/openneuro.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/markdown.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// A licence longer than this many characters is left out of the record rather than stored.
constexpr std::size_t longest_license = 100;

}  // namespace

core::FetchRequest openneuro_request(std::shared_ptr<core::HttpAgent> agent, const std::optional<std::string>& after) {
  auto request = catalog_request(std::move(agent), fmt::format("{}/crn/graphql", openneuro_host));
  request.method = core::Method::Post;
  request.body =
      json{{"query", std::string(openneuro_graphql)}, {"variables", {{"after", after ? json(*after) : json(nullptr)}}}};
  return request;
}

std::optional<core::Dataset> openneuro_edge_to_dataset(const json& edge) {
  const auto id = core::json_text_at(edge, "/node/id");
  if (!id) return std::nullopt;
  auto title = core::json_text_at(edge, "/node/latestSnapshot/description/Name");
  // A dataset whose latest snapshot has no Name is titled by its id.
  if (!title) title = id;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/datasets/{}", openneuro_host, *id));
  if (const auto readme = core::json_text_at(edge, "/node/latestSnapshot/readme")) {
    // The readme is Markdown, so it is turned into plain text before being clipped to the
    // description limit.
    dataset.description = core::clip_text(core::markdown_to_text(*readme), core::description_limit);
  }
  if (const auto doi = core::json_text_at(edge, "/node/latestSnapshot/description/DatasetDOI")) {
    dataset.doi = core::extract_doi(*doi);
  }
  dataset.publisher = "OpenNeuro";
  if (auto license = core::json_text_at(edge, "/node/latestSnapshot/description/License");
      license && core::char_count(*license) <= longest_license) {
    dataset.license = std::move(license);
  }
  dataset.updated = core::normalize_date(core::json_text_at(edge, "/node/latestSnapshot/created"));
  dataset.size_bytes = core::json_u64(edge, "/node/latestSnapshot/size");
  dataset.popularity = core::json_u64(edge, "/node/analytics/downloads");
  return core::finish_dataset(std::move(dataset));
}

core::Result<OpenneuroPage, core::FailureKind> read_openneuro_page(const json& answer) {
  const json* datasets = core::json_at(answer, "/data/datasets");
  if (datasets == nullptr) return core::fail(core::FailureKind::shape("no data.datasets"));
  OpenneuroPage page;
  if (const json* edges = core::json_at(*datasets, "/edges")) {
    // The maximum limit maps every edge on the page. A page without edges still reads, with no
    // records.
    page.records = map_items(*edges, std::numeric_limits<std::uint64_t>::max(), openneuro_edge_to_dataset);
  }
  const json* more = core::json_at(*datasets, "/pageInfo/hasNextPage");
  // A cursor is read only when hasNextPage is the boolean true; any other value ends paging.
  if (more != nullptr && more->is_boolean() && more->get<bool>()) {
    page.next = core::json_text_at(*datasets, "/pageInfo/endCursor");
  }
  return page;
}

SourceAnswer list_openneuro_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent) {
  // The page number is ignored; only the cursor chooses the page.
  const auto request_for = [&](std::uint64_t, const std::optional<std::string>& after) {
    return openneuro_request(agent, after);
  };
  const auto read = [](const json& answer, std::uint64_t) -> core::Result<Page, core::FailureKind> {
    auto page = read_openneuro_page(answer);
    if (!page) return core::fail(std::move(page).error());
    // Whether more pages follow depends on whether a cursor was read, so hasNextPage set to true
    // without an endCursor still ends paging.
    const bool more = page->next.has_value();
    return Page{std::move(page->records), more, std::move(page->next)};
  };
  return fetch_pages(exchange, {.last_page = openneuro_last_page}, request_for, read);
}

SourceAnswer list_openneuro(const core::SourceContext& context) {
  return list_openneuro_with(core::get_json, context.agent);
}

}  // namespace quorvane::sources
