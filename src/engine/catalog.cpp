/*
 * Downloads a source's whole catalogue according to its kind, and stores it on disk. fetch_catalog
 * checks the variant in turn: a Listed row calls its own catalogue function. A Stac row walks the
 * collections listing page by page through read_stac_collection and stac_next_link, then clears
 * DOIs that several records share. An Sdmx row sends one retried request and hands the body to
 * read_sdmx_dataflows. Every branch passes through download_answer, so a failure or an empty
 * catalogue never reaches the cache. refresh_catalog_job stores what came back, answers its size,
 * and advances then releases the job's progress handle whatever happened.
 */
#include "engine/catalog.h"

#include <filesystem>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/cache_file.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/markdown.h"
#include "core/text.h"
#include "core/unix_time.h"
#include "engine/sdmx.h"

namespace quorvane::engine {
namespace {

using core::Dataset;
using core::FailureKind;
using nlohmann::json;

using CatalogRead = core::Result<std::vector<Dataset>, FailureKind>;

// Stamped with the time after the download; a failure to store is dropped like any cache write.
void store_catalog(const std::filesystem::path& cache_dir, std::string_view source_id,
                   std::span<const Dataset> catalog) {
  core::write_cache_entry(cache_dir, core::CacheKind::Catalogs, source_id,
                          core::stored_seconds(core::unix_seconds_now()), catalog);
}

// Every catalogue request carries the run's agent and the long catalogue deadline; callers add any
// headers themselves, as the SDMX listing adds Accept.
core::FetchRequest catalog_request(const core::SourceContext& context, std::string url) {
  core::FetchRequest request;
  request.agent = context.agent;
  request.url = std::move(url);
  request.timeout = catalog_deadline;
  return request;
}

// Licence words that name no licence a reader could look up.
bool is_vague_license(std::string_view license) {
  return license == "other" || license == "various" || license == "proprietary";
}

// A Markdown text with its line breaks: headings, lists and paragraphs are only Markdown on lines of
// their own, so the text is not flattened before it is read (clip_text cleans it afterwards).
std::optional<std::string> stac_markdown_at(const json& collection, std::string_view pointer) {
  // A string value is taken as it stands; any other value, or none, is left to json_text_at.
  const json* value = core::json_at(collection, pointer);
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return core::json_text_at(collection, pointer);
}

std::optional<Dataset> stac_collection_to_dataset(const json& collection, const sources::StacConfig& config) {
  const auto id = core::json_text_at(collection, "/id");
  if (!id) return std::nullopt;
  // With a page prefix P the URL is P and the id with nothing between; without one it is the
  // collections URL, a slash and the id.
  const std::string url =
      config.page ? fmt::format("{}{}", *config.page, *id) : fmt::format("{}/{}", config.collections, *id);
  const auto title = core::json_text_at(collection, "/title");
  // A collection without a title is named by its id.
  Dataset dataset = core::new_dataset(title ? *title : *id, url);
  if (const auto description = stac_markdown_at(collection, "/description")) {
    dataset.description = core::clip_text(core::markdown_to_text(*description), core::description_limit);
  }
  if (const auto doi = core::json_text_at(collection, "/sci:doi")) dataset.doi = core::extract_doi(*doi);
  dataset.publisher = std::string(config.provider);
  // A vague licence leaves the field unset rather than naming nothing.
  if (auto license = core::json_text_at(collection, "/license"); license && !is_vague_license(*license)) {
    dataset.license = std::move(*license);
  }
  dataset.updated = core::normalize_date(core::json_text_at(collection, "/updated"));
  // finish_dataset may refuse the record; the collection is then skipped by the walk.
  return core::finish_dataset(std::move(dataset));
}

CatalogRead read_stac_listing(const sources::StacConfig& config, const core::SourceContext& context) {
  std::vector<Dataset> catalog;
  std::string url = fmt::format("{}?limit={}", config.collections, stac_page_size);
  // pages counts pages read: with a limit of 50, a next link on the 50th page is ignored and what
  // was read is kept.
  for (std::size_t pages = 1;; ++pages) {
    auto page = core::get_json(catalog_request(context, std::move(url)));
    // A failed page fails the whole listing; records from earlier pages are dropped.
    if (!page) return core::fail(std::move(page).error());
    // A collections value that is not an array passes this check but adds no records.
    if (!page->is_object() || !page->contains("collections")) {
      return core::fail(FailureKind::shape("no collections array"));
    }
    if (const json* collections = core::json_at(*page, "/collections"); collections && collections->is_array()) {
      // The scan borrows the page's array by pointer, so the walk must finish before the next page
      // replaces it.
      StacCollections scan{&collections->get_ref<const json::array_t&>(), &config};
      while (auto record = read_stac_collection(scan)) catalog.push_back(std::move(*record));
    }
    auto next = stac_next_link(*page);
    if (!next || pages == stac_page_limit) break;
    url = std::move(*next);
  }
  // Run after all pages, so a DOI repeated across pages is caught too.
  drop_shared_dois(catalog);
  return catalog;
}

CatalogRead read_sdmx_listing(const sources::SdmxConfig& config, const core::SourceContext& context) {
  auto request = core::with_header(catalog_request(context, std::string(config.dataflows)), "Accept",
                                   "application/vnd.sdmx.structure+xml;version=2.1");
  auto body = core::send_with_retry(std::move(request));
  if (!body) return core::fail(std::move(body).error());
  return read_sdmx_dataflows(body.value(), config);
}

// Failures pass through; an empty list becomes a shape failure, so a downloaded catalogue is never
// empty.
CatalogDownload download_answer(CatalogRead read) {
  if (!read) return std::move(read).error();
  if (read->empty()) return FailureKind::shape("the catalog came back empty");
  return std::move(read).value();
}

}  // namespace

std::optional<Dataset> read_stac_collection(StacCollections& scan) {
  if (scan.elements == nullptr || scan.config == nullptr) return std::nullopt;
  while (scan.next < scan.elements->size()) {
    // next advances before the element is mapped, so a refused element is not read again on the
    // next call.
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
    // rel must be a string equal to "next": "Next" or an array of rels is skipped.
    if (rel == link.end() || !rel->is_string() || rel->get_ref<const std::string&>() != "next") continue;
    // A next link without an href does not stop the search; later links are still tried.
    if (auto href = core::json_text_at(link, "/href")) return href;
  }
  return std::nullopt;
}

void drop_shared_dois(std::vector<Dataset>& catalog) {
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string_view> repeated;
  for (const Dataset& record : catalog) {
    // The second insert of a DOI fails and marks it repeated: DOIs A, B, A clear A from the first
    // and third records and keep B.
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

CatalogDownload fetch_catalog(const sources::SourceKind& kind, const core::SourceContext& context) {
  if (const auto* listed = std::get_if<sources::kind::Listed>(&kind)) {
    return download_answer(listed->catalog(context));
  }
  if (const auto* stac = std::get_if<sources::kind::Stac>(&kind)) {
    return download_answer(read_stac_listing(stac->config, context));
  }
  if (const auto* sdmx = std::get_if<sources::kind::Sdmx>(&kind)) {
    return download_answer(read_sdmx_listing(sdmx->config, context));
  }
  return NoCatalog{};
}

CatalogJobAnswer refresh_catalog_job(CatalogJob job) {
  CatalogDownload download = fetch_catalog(job.source.kind, job.context);
  // Starts at 0, so a NoCatalog download answers 0 and stores nothing.
  CatalogJobAnswer answer = std::uint64_t{0};
  if (auto* catalog = std::get_if<std::vector<Dataset>>(&download)) {
    // A failure to store does not change the answer.
    store_catalog(job.context.cache_dir, job.source.id, *catalog);
    answer = static_cast<std::uint64_t>(catalog->size());
  } else if (auto* failure = std::get_if<FailureKind>(&download)) {
    answer = core::fail(std::move(*failure));
  }
  // Advanced before release, on every branch.
  job.progress.advance();
  job.progress.release();
  return answer;
}

}  // namespace quorvane::engine
