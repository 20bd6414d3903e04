/*
 * Reads the CELLxGENE curation API's list of collections. list_cellxgene streams the single
 * download through stream_cellxgene_catalog. read_cellxgene_catalog does the same read on an
 * already parsed answer. Both use cellxgene_list and map each element through
 * cellxgene_item_to_dataset.
 */
#include "sources/cellxgene.h"

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest cellxgene_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), std::string(cellxgene_collections));
}

std::optional<core::Dataset> cellxgene_item_to_dataset(const json& item) {
  // An item without a name or a collection_url yields no record.
  const auto title = core::json_text_at(item, "/name");
  if (!title) return std::nullopt;
  const auto url = core::json_text_at(item, "/collection_url");
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  // Publisher and license are the same fixed values for every collection and are not read from the
  // item.
  dataset.publisher = "CZ CELLxGENE Discover";
  dataset.license = "CC-BY-4.0";
  // The revision date is used when it normalizes; otherwise the first publication date is used.
  dataset.updated = core::normalize_date(core::json_text_at(item, "/revised_at"));
  if (!dataset.updated) dataset.updated = core::normalize_date(core::json_text_at(item, "/published_at"));
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The answer is the list of collections; anything else fails.
constexpr CatalogList cellxgene_list{
    .pointer = "", .missing = "expected a list of collections", .smallest_record = R"({"name":0,"collection_url":0})"};

}  // namespace

SourceAnswer read_cellxgene_catalog(const json& answer) {
  // An empty pointer in cellxgene_list means the whole answer is the list.
  return read_catalog_list(answer, cellxgene_list, MappedRecords(cellxgene_item_to_dataset));
}

SourceAnswer stream_cellxgene_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, cellxgene_list, MappedRecords(cellxgene_item_to_dataset));
}

SourceAnswer list_cellxgene(const core::SourceContext& context) {
  return stream_cellxgene_catalog(streamed_answer(cellxgene_request(context.agent)));
}

}  // namespace quorvane::sources
