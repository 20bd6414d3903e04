#include "sources/openml.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// The value of the first quality of this name that carries a number.
std::optional<std::uint64_t> quality(const json& item, std::string_view name) {
  const json* qualities = core::json_at(item, "/quality");
  if (qualities == nullptr || !qualities->is_array()) return std::nullopt;
  for (const json& entry : *qualities) {
    if (core::json_text_at(entry, "/name") != name) continue;
    if (const auto value = core::json_u64(entry, "/value")) return value;
  }
  return std::nullopt;
}

}  // namespace

core::FetchRequest openml_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent),
                         fmt::format("{}/api/v1/json/data/list/limit/20000/status/active", openml_host));
}

std::optional<core::Dataset> openml_item_to_dataset(const json& item) {
  const auto did = core::json_u64(item, "/did");
  if (!did) return std::nullopt;
  const auto name = core::json_text_at(item, "/name");
  if (!name) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*name, fmt::format("{}/d/{}", openml_host, *did));
  const auto rows = quality(item, "NumberOfInstances");
  const auto features = quality(item, "NumberOfFeatures");
  if (rows && features) {
    dataset.description =
        core::clip_text(fmt::format("{} rows, {} features", *rows, *features), core::description_limit);
  }
  return dataset;
}

SourceAnswer read_openml_catalog(const json& answer) {
  const json* list = core::json_at(answer, "/data/dataset");
  if (list == nullptr || !list->is_array() || list->empty()) {
    return core::fail(core::FailureKind::shape("no data.dataset list"));
  }
  struct Kept {
    core::Dataset record;
    std::uint64_t version = 0;
  };
  std::vector<Kept> kept;
  std::unordered_map<std::string, std::size_t> by_name;
  by_name.reserve(list->size());
  for (const json& item : *list) {
    auto record = openml_item_to_dataset(item);
    if (!record) continue;
    const std::uint64_t version = core::json_u64(item, "/version").value_or(0);
    // The map is keyed by the name as the list gives it, not by the cleaned title.
    auto [at, fresh] = by_name.try_emplace(*core::json_text_at(item, "/name"), kept.size());
    if (fresh) {
      kept.push_back({std::move(*record), version});
    } else if (kept[at->second].version < version) {
      kept[at->second] = {std::move(*record), version};
    }
  }
  std::vector<core::Dataset> records;
  records.reserve(kept.size());
  for (Kept& entry : kept) {
    if (auto finished = core::finish_dataset(std::move(entry.record))) records.push_back(std::move(*finished));
  }
  return records;
}

SourceAnswer list_openml(const core::SourceContext& context) {
  return ask_json(openml_request(context.agent), read_openml_catalog);
}

}  // namespace quorvane::sources
