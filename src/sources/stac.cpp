#include "sources/stac.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>

#include "core/answer_memory.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/markdown.h"
#include "core/run_context.h"
#include "core/text.h"
#include "sources/toolkit.h"

namespace quorvane::sources {
namespace {

using core::Dataset;
using core::FailureKind;
using nlohmann::json;

// Licence words that name no licence a reader could look up.
bool is_vague_license(std::string_view license) {
  return license == "other" || license == "various" || license == "proprietary";
}

// A Markdown text with its line breaks: headings, lists and paragraphs are only Markdown on lines of
// their own, so the text is not flattened before it is read (clip_text cleans it afterwards).
std::optional<std::string> stac_markdown_at(const json& collection, std::string_view pointer) {
  const json* value = core::json_at(collection, pointer);
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return core::json_text_at(collection, pointer);
}

std::optional<Dataset> stac_collection_to_dataset(const json& collection, const StacConfig& config) {
  const auto id = core::json_text_at(collection, "/id");
  if (!id) return std::nullopt;
  const std::string url =
      config.page ? fmt::format("{}{}", *config.page, *id) : fmt::format("{}/{}", config.collections, *id);
  const auto title = core::json_text_at(collection, "/title");
  Dataset dataset = core::new_dataset(title ? *title : *id, url);
  if (const auto description = stac_markdown_at(collection, "/description")) {
    dataset.description = core::clip_text(core::markdown_to_text(*description), core::description_limit);
  }
  if (const auto doi = core::json_text_at(collection, "/sci:doi")) dataset.doi = core::extract_doi(*doi);
  dataset.publisher = std::string(config.provider);
  if (auto license = core::json_text_at(collection, "/license"); license && !is_vague_license(*license)) {
    dataset.license = std::move(*license);
  }
  dataset.updated = core::normalize_date(core::json_text_at(collection, "/updated"));
  return core::finish_dataset(std::move(dataset));
}

}  // namespace

std::optional<Dataset> read_stac_collection(StacCollections& scan) {
  if (scan.elements == nullptr || scan.config == nullptr) return std::nullopt;
  while (scan.next < scan.elements->size()) {
    const json& element = (*scan.elements)[scan.next++];
    if (auto record = stac_collection_to_dataset(element, *scan.config)) return record;
  }
  return std::nullopt;
}

std::optional<std::string> stac_next_link(const json& page) {
  const json* links = core::json_at(page, "/links");
  if (links == nullptr || !links->is_array()) return std::nullopt;
  for (const json& link : *links) {
    if (!link.is_object()) continue;
    const auto rel = link.find("rel");
    if (rel == link.end() || !rel->is_string() || rel->get_ref<const std::string&>() != "next") continue;
    if (auto href = core::json_text_at(link, "/href")) return href;
  }
  return std::nullopt;
}

void drop_shared_dois(std::vector<Dataset>& catalog) {
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string_view> repeated;
  for (const Dataset& record : catalog) {
    if (record.doi && !seen.insert(*record.doi).second) repeated.insert(*record.doi);
  }
  if (repeated.empty()) return;
  // The sets view the records' own texts: mark first, clear afterwards.
  std::vector<bool> shared(catalog.size(), false);
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    shared[i] = catalog[i].doi && repeated.contains(*catalog[i].doi);
  }
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    if (shared[i]) catalog[i].doi.reset();
  }
}

core::ItemsStream stac_collections_stream(const StacConfig& config, std::vector<Dataset>& catalog) {
  // Where the page being read began in the catalogue: a page whose collections member comes again
  // keeps only the last list.
  auto page_start = std::make_shared<std::size_t>(0);
  return core::ItemsStream{
      "/collections",
      [&config, &catalog](const json& collection) {
        if (auto record = stac_collection_to_dataset(collection, config)) catalog.push_back(std::move(*record));
      },
      [&catalog, page_start](std::size_t count) {
        *page_start = catalog.size();
        // A page's own count sizes the list exactly; a later page grows it by at least half, so that
        // a listing of many pages moves each record a few times rather than once per page. Room not
        // yet filled is never touched, so it costs address space, not memory.
        const std::size_t needed = catalog.size() + count;
        if (needed > catalog.capacity()) {
          core::reserve_room(catalog, std::max(needed, catalog.capacity() + catalog.capacity() / 2));
        }
      },
      [&catalog, page_start] {
        catalog.erase(catalog.begin() + static_cast<std::ptrdiff_t>(*page_start), catalog.end());
      },
      // A collection without an id makes no record.
      sizeof(R"({"id":0})") - 1,
      sizeof(Dataset),
  };
}

SourceAnswer list_stac(const StacConfig& config, const core::SourceContext& context) {
  // Collections become records while each page is read, straight into the catalogue: a page's tree
  // never holds more than one collection, and the catalogue grows by what each page holds.
  std::vector<Dataset> catalog;
  const core::ItemsStream collections = stac_collections_stream(config, catalog);
  std::string url = fmt::format("{}?limit={}", config.collections, stac_page_size);
  for (std::size_t pages = 1;; ++pages) {
    auto page = core::get_json_stream(catalog_request(context.agent, std::move(url)), collections);
    if (!page) return core::fail(std::move(page).error());
    if (!page->is_object() || !page->contains("collections")) {
      return core::fail(FailureKind::shape("no collections array"));
    }
    auto next = stac_next_link(*page);
    if (!next || pages == stac_page_limit) break;
    url = std::move(*next);
  }
  drop_shared_dois(catalog);
  return catalog;
}

}  // namespace quorvane::sources
