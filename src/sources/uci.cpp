#include "sources/uci.h"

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

SourceAnswer read_uci_catalog(const json& answer) {
  const json* list = core::json_at(answer, "/data");
  if (list == nullptr) return std::vector<core::Dataset>{};
  return map_items(*list, std::numeric_limits<std::uint64_t>::max(), uci_item_to_dataset);
}

SourceAnswer list_uci(const core::SourceContext& context) {
  return ask_json(uci_request(context.agent), read_uci_catalog);
}

}  // namespace quorvane::sources
