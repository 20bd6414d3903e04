/*
 * Sends a registry row's kind either to a whole-catalogue download or to a per-query search. Both
 * public entry points turn running out of memory into an ordinary failure. fetch_catalog and
 * ask_per_query wrap the private download and ask in a bad_alloc handler that refills the memory
 * reserve before building the failure. download picks out the three catalogue kinds and answers
 * NoCatalog for the rest. ask visits the kind, so std::visit needs a branch for every alternative
 * of SourceKind. catalog_download turns an empty catalogue into a shape failure, so a successful
 * download is never an empty list.
 */
#include "sources/readers.h"

#include <new>
#include <utility>

#include "core/memory_reserve.h"
#include "core/run_context.h"
#include "sources/ckan.h"
#include "sources/dataverse.h"
#include "sources/ebi_search.h"
#include "sources/nada.h"
#include "sources/sdmx.h"
#include "sources/socrata.h"
#include "sources/stac.h"

namespace quorvane::sources {
namespace {

// Merges the lambdas given to std::visit in ask into one visitor whose call operator is overloaded
// on the kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 14 deduces no aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An answer too large for the memory left fails like any other answer that cannot be read, rather
// than ending the worker unheard.
core::FailureKind out_of_memory() { return core::out_of_memory("while reading the answer"); }

}  // namespace

CatalogDownload catalog_download(SourceAnswer read) {
  // A failed read passes its failure through unchanged.
  if (!read) return std::move(read).error();
  // An empty catalogue would leave nothing to search locally, so it is reported as a shape
  // failure.
  if (read->empty()) return core::FailureKind::shape("the catalog came back empty");
  return std::move(read).value();
}

namespace {

CatalogDownload download(const SourceKind& kind, const core::SourceContext& context) {
  // Tried in turn; the first alternative that matches makes its request, and the remaining tests
  // are skipped.
  if (const auto* listed = std::get_if<kind::Listed>(&kind)) return catalog_download(listed->catalog(context));
  if (const auto* stac = std::get_if<kind::Stac>(&kind)) return catalog_download(list_stac(stac->config, context));
  if (const auto* sdmx = std::get_if<kind::Sdmx>(&kind)) return catalog_download(list_sdmx(sdmx->config, context));
  // Live and family kinds reach here without any request being made.
  return NoCatalog{};
}

SourceAnswer ask(const SourceKind& kind, const core::SourceContext& context, std::string_view query,
                 std::uint64_t limit) {
  // One generic lambda serves all three catalogue kinds; it makes no request and always fails.
  const auto catalogue = [](const auto&) -> SourceAnswer {
    return core::fail(core::FailureKind::shape("a catalog source is searched locally"));
  };
  return std::visit(
      Overloaded{
          [&](const kind::Live& live) { return live.search(context, query, limit); },
          [&](const kind::Ckan& ckan) { return ckan_family_search(context.agent, ckan.config, query, limit); },
          [&](const kind::Dataverse& dataverse) {
            return dataverse_family_search(context.agent, dataverse.base_url, query, limit);
          },
          [&](const kind::Nada& nada) { return nada_family_search(context.agent, nada.base_url, query, limit); },
          [&](const kind::Socrata& socrata) {
            return socrata_family_search(context.agent, socrata.base_url, query, limit);
          },
          [&](const kind::EbiSearch& ebi) { return ebi_family_search(context.agent, ebi.config, query, limit); },
          [&](const kind::Listed& listed) { return catalogue(listed); },
          [&](const kind::Stac& stac) { return catalogue(stac); },
          [&](const kind::Sdmx& sdmx) { return catalogue(sdmx); },
      },
      kind);
}

}  // namespace

CatalogDownload fetch_catalog(const SourceKind& kind, const core::SourceContext& context) {
  try {
    return download(kind, context);
  } catch (const std::bad_alloc&) {
    // The reserve is refilled before the failure is built.
    core::refill_memory_reserve();
    // CatalogDownload holds a FailureKind directly as one of its alternatives.
    return out_of_memory();
  }
}

SourceAnswer ask_per_query(const SourceKind& kind, const core::SourceContext& context, std::string_view query,
                           std::uint64_t limit) {
  try {
    return ask(kind, context, query, limit);
  } catch (const std::bad_alloc&) {
    core::refill_memory_reserve();
    // SourceAnswer carries a failure through core::fail, unlike CatalogDownload above.
    return core::fail(out_of_memory());
  }
}

}  // namespace quorvane::sources
