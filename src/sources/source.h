#pragma once

// What a source's reader is to the program: the shape of its answer, the functions a live or listed
// source is asked through, and the configurations of the families that several rows share. Readers
// include this and never the registry, which is built from them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dataset.h"
#include "core/failure.h"
#include "core/result.h"

namespace quorvane::core {
struct SourceContext;
}  // namespace quorvane::core

namespace quorvane::sources {

// A CKAN portal: `api` is the base of its action API, `page` the prefix of a dataset page to which a
// package name is appended. Some portals title organisations in two languages joined by " | ".
struct CkanConfig {
  std::string_view api;
  std::string_view page;
  bool org_title_bilingual = false;
};

// One domain of the EBI Search service; an entry's accession appended to `page` is its study page.
struct EbiSearchConfig {
  std::string_view domain;
  std::string_view page;
};

// A STAC collections listing. Without `page` a record links to the collection in the API.
struct StacConfig {
  std::string_view collections;
  std::string_view provider;
  std::optional<std::string_view> page;
};

// A dataflow's web page from its agency id and dataflow id; none leaves the dataflow out of the
// source's catalogue.
using SdmxPageUrl = std::optional<std::string> (*)(std::string_view agency_id, std::string_view dataflow_id);

struct SdmxConfig {
  std::string_view dataflows;
  std::string_view agency;
  SdmxPageUrl page_url = nullptr;
};

using SourceAnswer = core::Result<std::vector<core::Dataset>, core::FailureKind>;
// A live source: asked once per query with the user's words joined by one space and the per-source
// limit; answers at most that many records.
using LiveSearch = SourceAnswer (*)(const core::SourceContext& context, std::string_view query, std::uint64_t limit);
// A listed source: answers its whole catalogue.
using ListCatalog = SourceAnswer (*)(const core::SourceContext& context);

// How a source is asked, with what that needs. The variant's index is the kind's tag.
namespace kind {
struct Live {
  LiveSearch search;
};
struct Listed {
  ListCatalog catalog;
};
struct Ckan {
  CkanConfig config;
};
struct Dataverse {
  std::string_view base_url;  // scheme and host
};
struct Nada {
  std::string_view base_url;  // ends in "/index.php"
};
struct Socrata {
  std::string_view base_url;  // the discovery host of one region
};
struct EbiSearch {
  EbiSearchConfig config;
};
struct Stac {
  StacConfig config;
};
struct Sdmx {
  SdmxConfig config;
};
}  // namespace kind

using SourceKind = std::variant<kind::Live, kind::Listed, kind::Ckan, kind::Dataverse, kind::Nada, kind::Socrata,
                                kind::EbiSearch, kind::Stac, kind::Sdmx>;

enum class KindTag : std::uint8_t { Live, Listed, Ckan, Dataverse, Nada, Socrata, EbiSearch, Stac, Sdmx };

inline constexpr KindTag kind_tag(const SourceKind& kind) { return static_cast<KindTag>(kind.index()); }

// Listed, STAC and SDMX sources are searched in a downloaded catalogue; every other kind is asked
// once per query.
inline constexpr bool is_catalog_kind(KindTag tag) {
  return tag == KindTag::Listed || tag == KindTag::Stac || tag == KindTag::Sdmx;
}

}  // namespace quorvane::sources
