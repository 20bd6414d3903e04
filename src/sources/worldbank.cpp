#include "sources/worldbank.h"

#include <fmt/format.h>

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

// Indicators of this source (World Development Indicators) have a page on the data site; the
// others are linked to their record in the API.
constexpr std::string_view data_site_source = "2";

std::string indicator_list_url() { return fmt::format("{}/v2/indicator", worldbank_api_host); }

}  // namespace

core::FetchRequest worldbank_request(std::shared_ptr<core::HttpAgent> agent) {
  auto request = catalog_request(std::move(agent), indicator_list_url());
  request = core::add_query(std::move(request), "format", "json");
  // Large enough for the whole list in one page.
  return core::add_query(std::move(request), "per_page", "40000");
}

std::optional<core::Dataset> worldbank_item_to_dataset(const json& item) {
  const auto id = core::json_text_at(item, "/id");
  const auto name = core::json_text_at(item, "/name");
  if (!id || !name) return std::nullopt;
  const auto source = core::json_text_at(item, "/source/id");
  const std::string url = source == data_site_source ? fmt::format("{}/indicator/{}", worldbank_data_host, *id)
                                                     : fmt::format("{}/{}?source={}&format=json", indicator_list_url(),
                                                                   *id, source.value_or(""));
  core::Dataset dataset = core::new_dataset(*name, url);
  if (const auto note = core::json_text_at(item, "/sourceNote")) {
    dataset.description = core::clip_text(*note, worldbank_note_limit);
  }
  dataset.publisher = core::json_text_at(item, "/source/value");
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The indicators, after the paging information; missing, not a list or empty, the answer fails.
constexpr CatalogList worldbank_list{
    .pointer = "/1", .missing = "no indicator list", .empty_fails = true, .smallest_record = R"({"id":0,"name":0})"};

}  // namespace

SourceAnswer read_worldbank_catalog(const json& answer) {
  return read_catalog_list(answer, worldbank_list, MappedRecords(worldbank_item_to_dataset));
}

SourceAnswer stream_worldbank_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, worldbank_list, MappedRecords(worldbank_item_to_dataset));
}

SourceAnswer list_worldbank(const core::SourceContext& context) {
  return stream_worldbank_catalog(streamed_answer(worldbank_request(context.agent)));
}

}  // namespace quorvane::sources
