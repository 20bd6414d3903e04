#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure.h"
#include "core/category.h"
#include "core/credentials.h"
#include "core/dataset.h"
#include "core/result.h"

namespace quorvane::core {
struct SourceContext;
}  // namespace quorvane::core

namespace quorvane::sources {

using core::Category;
using core::category_description;
using core::category_name;
using core::categories;

// Whether a source needs its key. Only Required keeps a source from being asked without it.
enum class KeyNeed : std::uint8_t { Required, Optional, NoKey };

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

std::optional<std::string> bundesbank_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> undata_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> ilo_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> bis_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> ecb_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> oecd_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> imf_page_url(std::string_view agency_id, std::string_view dataflow_id);

using SourceAnswer = core::Result<std::vector<core::Dataset>, core::FailureKind>;
// A live source: asked once per query with the user's words joined by one space and the per-source
// limit; answers at most that many records.
using LiveSearch = SourceAnswer (*)(const core::SourceContext& context, std::string_view query,
                                    std::uint64_t limit);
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

using SourceKind = std::variant<kind::Live, kind::Listed, kind::Ckan, kind::Dataverse, kind::Nada,
                                kind::Socrata, kind::EbiSearch, kind::Stac, kind::Sdmx>;

enum class KindTag : std::uint8_t { Live, Listed, Ckan, Dataverse, Nada, Socrata, EbiSearch, Stac, Sdmx };

inline constexpr KindTag kind_tag(const SourceKind& kind) { return static_cast<KindTag>(kind.index()); }

// Listed, STAC and SDMX sources are searched in a downloaded catalogue; every other kind is asked
// once per query.
inline constexpr bool is_catalog_kind(KindTag tag) {
  return tag == KindTag::Listed || tag == KindTag::Stac || tag == KindTag::Sdmx;
}

// One registry row.
struct SourceSpec {
  SourceKind kind;
  // What -s, -x and QUORVANE_EXCLUDE name; also names its cache files.
  std::string_view id;
  std::string_view name;
  std::string_view protocol;
  std::string_view docs;
  // Set for a source asked only when named; says why.
  std::optional<std::string_view> opt_in;
  // An attribution the source's terms require.
  std::optional<std::string_view> notice;
  // Meaningful only when `need` is not NoKey.
  core::CredentialKey key = core::CredentialKey::HfToken;
  KeyNeed need = KeyNeed::NoKey;
  bool cacheable = true;
  Category category = Category::Aggregator;
};

// The texts of the rows that carry an opt-in note or a notice.
inline constexpr std::string_view google_opt_in = "it has no API, so quorvane reads its results page (ADR 0013)";
inline constexpr std::string_view mendeley_opt_in = "its terms bar automated access without written permission";
inline constexpr std::string_view fred_notice =
    "This product uses the FRED\u00ae API but is not endorsed or certified by the Federal Reserve Bank of "
    "St. Louis. Using it means agreeing to the FRED\u00ae API Terms of Use: "
    "https://fred.stlouisfed.org/docs/api/terms_of_use.html";
inline constexpr std::string_view census_notice =
    "This product uses the Census Bureau Data API but is not endorsed or certified by the Census Bureau.";

// Every source a search can ask, in the order in which sources are selected, listed and warmed.
// Constant for the life of the process; rows may be referenced from any thread.
std::span<const SourceSpec> source_registry();

// The row with this id, if any.
const SourceSpec* find_source(std::string_view id);

}  // namespace quorvane::sources
