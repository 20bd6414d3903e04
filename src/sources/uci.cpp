/*
 * Turns the UCI repository's dataset list into catalogue records. list_uci sends the request from
 * uci_request and hands the streamed answer to stream_uci_catalog, while read_uci_catalog does the
 * same read on an answer already parsed. Both take the array under "/data" as uci_list sets out
 * and pass each element to uci_item_to_dataset.
 */
#include "sources/uci.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest uci_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/api/datasets/list", uci_host));
}

std::optional<core::Dataset> uci_item_to_dataset(const json& item) {
  const auto id = core::json_u64(item, "/id");
  if (!id) return std::nullopt;
  const auto name = core::json_text_at(item, "/name");
  if (!name) return std::nullopt;
  return core::finish_dataset(core::new_dataset(*name, fmt::format("{}/dataset/{}", uci_host, *id)));
}

namespace {

// The datasets; anything else there is an empty catalogue.
constexpr CatalogList uci_list{.pointer = "/data", .smallest_record = R"({"id":0,"name":0})"};

}  // namespace

SourceAnswer read_uci_catalog(const json& answer) {
  return read_catalog_list(answer, uci_list, MappedRecords(uci_item_to_dataset));
}

SourceAnswer stream_uci_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, uci_list, MappedRecords(uci_item_to_dataset));
}

SourceAnswer list_uci(const core::SourceContext& context) {
  return stream_uci_catalog(streamed_answer(uci_request(context.agent)));
}

}  // namespace quorvane::sources
