/*
 * Builds records from the Fiscal Data metadata catalogue. One GET fetches the whole list, which is
 * read as it streams in. Each element becomes a record linked by its dataset path and dated by the
 * latest update across its APIs. The whole read and the streamed read share one list description,
 * so they agree on where the list is and what the smallest record looks like.
 */
#include "sources/fiscal_data.h"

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

// A dataset is as fresh as its most recently updated API. The dates are ISO texts, so the
// greatest text is the latest date.
std::optional<std::string> latest_api_update(const json& item) {
  const json* apis = core::json_at(item, "/apis");
  // A missing or non-array "apis" member gives no date.
  if (apis == nullptr || !apis->is_array()) return std::nullopt;
  std::optional<std::string> latest;
  for (const json& api : *apis) {
    auto updated = core::json_text_at(api, "/last_updated");
    // APIs without a text last_updated are skipped. When two dates are equal, the first one seen
    // is kept.
    if (updated && (!latest || *updated > *latest)) latest = std::move(updated);
  }
  return latest;
}

}  // namespace

core::FetchRequest fiscal_data_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/services/dtg/metadata/", fiscal_data_api_host));
}

std::optional<core::Dataset> fiscal_data_item_to_dataset(const json& item) {
  const auto path = core::json_text_at(item, "/dataset_path");
  const auto title = core::json_text_at(item, "/title");
  // Both the path and the title are needed, since the link is built from the path.
  if (!path || !title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/datasets/{}/", fiscal_data_web_host, *path));
  auto description = core::json_text_at(item, "/short_description");
  // The short description is preferred, and the long one fills in only when the short one is
  // absent.
  if (!description) description = core::json_text_at(item, "/long_description");
  dataset = core::set_description(std::move(dataset), std::move(description));
  if (const auto publisher = core::json_text_at(item, "/publisher")) {
    // Without a publisher field, no publisher is set.
    dataset.publisher = fmt::format("U.S. Treasury, {}", *publisher);
  }
  dataset.updated = core::normalize_date(latest_api_update(item));
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The answer is the list of datasets; anything else fails.
constexpr CatalogList fiscal_data_list{
    .pointer = "", .missing = "expected a list of datasets", .smallest_record = R"({"dataset_path":0,"title":0})"};

}  // namespace

SourceAnswer read_fiscal_data_catalog(const json& answer) {
  return read_catalog_list(answer, fiscal_data_list, MappedRecords(fiscal_data_item_to_dataset));
}

SourceAnswer stream_fiscal_data_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, fiscal_data_list, MappedRecords(fiscal_data_item_to_dataset));
}

SourceAnswer list_fiscal_data(const core::SourceContext& context) {
  // Listing takes the streamed path, so the list is mapped element by element while it downloads.
  return stream_fiscal_data_catalog(streamed_answer(fiscal_data_request(context.agent)));
}

}  // namespace quorvane::sources
