/*
 * Searches Our World in Data's site search and keeps only the data views among the hits.
 * owid_request sends the query with a page size clamped to 1 to 100. read_owid_answer maps the
 * results through owid_item_to_dataset, which drops every hit that is_data_view rejects. It also
 * builds a grapher link from the slug when the hit gives no URL.
 */
#include "sources/owid.h"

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

// Only the type strings chart, explorerView and multiDimView pass; a non-object, or an item
// without a string type, is rejected.
bool is_data_view(const json& item) {
  if (!item.is_object()) return false;
  const auto type = item.find("type");
  if (type == item.end() || !type->is_string()) return false;
  const std::string& name = type->get_ref<const std::string&>();
  return name == "chart" || name == "explorerView" || name == "multiDimView";
}

}  // namespace

core::FetchRequest owid_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/search", owid_host));
  request = core::add_query(std::move(request), "q", query);
  return core::add_query_int(std::move(request), "hitsPerPage", std::clamp<std::uint64_t>(limit, 1, 100));
}

std::optional<core::Dataset> owid_item_to_dataset(const json& item) {
  if (!is_data_view(item)) return std::nullopt;
  auto url = core::json_text_at(item, "/url");
  if (!url) {
    const auto slug = core::json_text_at(item, "/slug");
    if (!slug) return std::nullopt;
    // Without a URL, the link is built from the slug under /grapher/, and a hit with neither is
    // dropped.
    url = fmt::format("{}/grapher/{}", owid_host, *slug);
  }
  auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  // A differing variant is added in parentheses; for example, title "Life expectancy" with variant
  // "Women" gives "Life expectancy (Women)".
  if (const auto variant = core::json_text_at(item, "/variantName"); variant && *variant != *title) {
    title = fmt::format("{} ({})", *title, *variant);
  }
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/subtitle"));
  // Every record from this source gets the same fixed publisher.
  dataset.publisher = "Our World in Data";
  dataset.updated = core::normalize_date(core::json_text_at(item, "/updatedAt"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_owid_answer(const json& answer, std::uint64_t limit) {
  const auto results = find_items(answer, "/results", "no results array");
  if (!results) return core::fail(results.error());
  return map_items(*results.value(), limit, owid_item_to_dataset);
}

SourceAnswer search_owid(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(owid_request(context.agent, query, limit), read_owid_answer, limit);
}

}  // namespace quorvane::sources
