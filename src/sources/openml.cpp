#include "sources/openml.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/answer_memory.h"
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

namespace {

// The list of datasets; missing, not a list or empty, the answer fails.
constexpr CatalogList openml_list{.pointer = "/data/dataset",
                                  .missing = "no data.dataset list",
                                  .empty_fails = true,
                                  .smallest_record = R"({"did":0,"name":0})"};

// The catalogue as the list comes in: each name once, with the record of its highest version at the
// place of the name's first entry.
class OpenmlCatalog {
 public:
  // A record, its version and a bucket of the map of names.
  static constexpr std::size_t room_per_record = sizeof(core::Dataset) + sizeof(std::uint64_t) + sizeof(void*);

  void expect(std::size_t entries) {
    // Entries of later versions make no record of their own: the room they leave is never touched.
    core::reserve_room(records_, entries);
    core::reserve_room(versions_, entries);
    core::reserve_room(by_name_, entries);
  }

  void restart() {
    records_.clear();
    versions_.clear();
    by_name_.clear();
  }

  void add(const json& item) {
    auto record = openml_item_to_dataset(item);
    if (!record) return;
    const std::uint64_t version = core::json_u64(item, "/version").value_or(0);
    // The map is keyed by the name as the list gives it, not by the cleaned title.
    auto [at, fresh] = by_name_.try_emplace(*core::json_text_at(item, "/name"), records_.size());
    if (fresh) {
      records_.push_back(std::move(*record));
      versions_.push_back(version);
    } else if (versions_[at->second] < version) {
      records_[at->second] = std::move(*record);
      versions_[at->second] = version;
    }
  }

  SourceAnswer finish() {
    // Finished in place: a second list of every record would double the catalogue's peak.
    std::size_t kept = 0;
    for (core::Dataset& record : records_) {
      if (auto finished = core::finish_dataset(std::move(record))) records_[kept++] = std::move(*finished);
    }
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(kept), records_.end());
    return std::move(records_);
  }

 private:
  std::vector<core::Dataset> records_;
  std::vector<std::uint64_t> versions_;
  std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace

SourceAnswer read_openml_catalog(const json& answer) { return read_catalog_list(answer, openml_list, OpenmlCatalog{}); }

SourceAnswer stream_openml_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, openml_list, OpenmlCatalog{});
}

SourceAnswer list_openml(const core::SourceContext& context) {
  return stream_openml_catalog(streamed_answer(openml_request(context.agent)));
}

}  // namespace quorvane::sources
