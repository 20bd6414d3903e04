/*
 * Turns the WHO indicator list into catalogue records. list_who sends the request from who_request
 * and streams the answer through stream_who_catalog. That function, like read_who_catalog, takes
 * the array under "/value" as who_list sets out and maps each element with who_item_to_dataset.
 * Indicators whose name only refers to another one yield no record.
 */
#include "sources/who.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// Retired indicators stay in the list under names that send the reader elsewhere.
bool is_pointer_to_another(std::string_view name) {
  // Both prefixes are matched case-sensitively and only at the start: "See also" begins with "See
  // " and gives true, while a name beginning "see " does not.
  return name.starts_with("Archived, see ") || name.starts_with("See ");
}

}  // namespace

core::FetchRequest who_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/api/Indicator", who_api_host));
}

std::optional<core::Dataset> who_item_to_dataset(const json& item) {
  const auto code = core::json_text_at(item, "/IndicatorCode");
  const auto name = core::json_text_at(item, "/IndicatorName");
  if (!code || !name || is_pointer_to_another(*name)) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*name, fmt::format("{}/api/{}", who_api_host, *code));
  dataset.publisher = "World Health Organization";
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The indicators; anything else there is an empty catalogue.
constexpr CatalogList who_list{.pointer = "/value", .smallest_record = R"({"IndicatorCode":0,"IndicatorName":0})"};

}  // namespace

SourceAnswer read_who_catalog(const json& answer) {
  return read_catalog_list(answer, who_list, MappedRecords(who_item_to_dataset));
}

SourceAnswer stream_who_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, who_list, MappedRecords(who_item_to_dataset));
}

SourceAnswer list_who(const core::SourceContext& context) {
  return stream_who_catalog(streamed_answer(who_request(context.agent)));
}

}  // namespace quorvane::sources
