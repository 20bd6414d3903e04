/*
 * Reads PhysioNet's list of published projects as a whole catalogue rather than per query.
 * physionet_item_to_dataset drops older versions, models and software, and builds each record's
 * link from its slug and version. The buffered read and the streamed read share one list
 * description and one mapper, so both accept and reject the same answers. list_physionet uses the
 * streamed read on a single catalogue request.
 */
#include "sources/physionet.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest physionet_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/api/v1/projects/published/", physionet_host));
}

std::optional<core::Dataset> physionet_item_to_dataset(const json& item) {
  const json* latest = core::json_at(item, "/is_latest_version");
  // Only an explicit false drops the item; a missing or non-boolean flag counts as the latest
  // version.
  if (latest != nullptr && latest->is_boolean() && !latest->get<bool>()) return std::nullopt;
  const auto type = core::json_text_at(item, "/resource_type");
  // A missing resource type compares unequal to both names, so such an item is kept.
  if (type == "Model" || type == "Software") return std::nullopt;
  const auto slug = core::json_text_at(item, "/slug");
  const auto version = core::json_text_at(item, "/version");
  const auto title = core::json_text_at(item, "/title");
  if (!slug || !version || !title) return std::nullopt;
  // Example: slug "abc" and version "1.0" give the host followed by "/content/abc/1.0/".
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/content/{}/{}/", physionet_host, *slug, *version));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/abstract"));
  const auto doi_at = [&](std::string_view pointer) -> std::optional<std::string> {
    const auto text = core::json_text_at(item, pointer);
    return text ? core::extract_doi(*text) : std::nullopt;
  };
  // Read once because it serves two purposes: the fallback DOI and a possible alias.
  const auto core_doi = doi_at("/core_doi");
  // A version DOI of null is no version DOI: the project's own DOI then stands for the record.
  if (const json* version_doi = core::json_at(item, "/version_doi"); version_doi && !version_doi->is_null()) {
    dataset.doi = doi_at("/version_doi");
  } else {
    dataset.doi = core_doi;
  }
  dataset.license = core::json_text_at(item, "/license/name");
  dataset.size_bytes = core::json_u64(item, "/main_storage_size");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/publish_date"));
  // The alias is added only when it differs from the record's DOI, so the same DOI is never listed
  // twice.
  if (core_doi && core_doi != dataset.doi) dataset.aliases.push_back(*core_doi);
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The answer is the list of projects; anything else fails.
constexpr CatalogList physionet_list{
    .pointer = "", .missing = "expected a list of projects", .smallest_record = R"({"slug":0,"version":0,"title":0})"};

}  // namespace

SourceAnswer read_physionet_catalog(const json& answer) {
  // Same list description and mapper as the streamed read below, so the two reads agree item for
  // item.
  return read_catalog_list(answer, physionet_list, MappedRecords(physionet_item_to_dataset));
}

SourceAnswer stream_physionet_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, physionet_list, MappedRecords(physionet_item_to_dataset));
}

SourceAnswer list_physionet(const core::SourceContext& context) {
  // Only the streamed read is used here; the buffered read works on an answer already parsed.
  return stream_physionet_catalog(streamed_answer(physionet_request(context.agent)));
}

}  // namespace quorvane::sources
