/*
 * Checks the source registry table against the rules the rest of the program relies on: ids that
 * are unique, well formed and found again by `find_source`, a reader or family configuration on
 * every row, rows grouped in category runs, https documentation addresses, one loadable credential
 * key per keyed row, the caching, opt-in and notice flags, each family's configuration URLs, and
 * the SDMX page-address builders traced on sample ids. Small string helpers at the top check the
 * shape of ids and URLs by character sets, without a URL parser. Several tests hold tables of
 * expected rows by id, so adding, renaming or moving a registry row means editing those tables
 * too.
 */
#include "sources/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/credentials.h"
#include "core/folders.h"
#include "sources/census.h"
#include "sources/fred.h"
#include "sources/google.h"
#include "sources/mendeley.h"

namespace quorvane::sources {
namespace {

using core::CredentialKey;

// Lower-case words of letters and digits joined by single hyphens.
bool is_id_form(std::string_view id) {
  // Shape faults are rejected before the character check: empty, a leading or trailing hyphen, or
  // a doubled hyphen, so "a--b" fails here even though every character is allowed; "Open-Canada"
  // passes this line and fails the next on its capital.
  if (id.empty() || id.front() == '-' || id.back() == '-' || id.find("--") != std::string_view::npos) return false;
  return id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// "https://" and a host name, then exactly `path` (empty: nothing at all).
bool is_https_host_then(std::string_view url, std::string_view path) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme) || !url.ends_with(path) || url.size() <= scheme.size() + path.size()) return false;
  const std::string_view host = url.substr(scheme.size(), url.size() - scheme.size() - path.size());
  // Only lower-case letters, digits, dots and hyphens count as host characters, so a port's colon,
  // an upper-case letter or a stray slash left before `path` makes the match fail.
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos;
}

// A host name after "https://", then anything.
bool is_https_address(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  const std::string_view rest = url.substr(scheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos;
}

TEST(SourceRegistry, IdsAreUniqueWellFormedAndFoundAgain) {
  ASSERT_FALSE(source_registry().empty());
  std::set<std::string_view> seen;
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    // `insert` reports false for an id already seen, which marks the duplicate.
    EXPECT_TRUE(seen.insert(row.id).second) << "duplicate id";
    EXPECT_TRUE(is_id_form(row.id));
    // Comparing pointers requires `find_source` to hand back this very row of the table.
    EXPECT_EQ(find_source(row.id), &row);
    EXPECT_FALSE(row.name.empty());
    EXPECT_FALSE(row.protocol.empty());
  }
}

// A row the runner could not ask, or a family row without its address, would only fail at search time.
TEST(SourceRegistry, EveryRowHasAReader) {
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    // Each alternative of the row's kind has its own test of readiness: a non-null function for
    // the live and listed kinds, non-empty addresses for the family kinds.
    const bool has_reader = std::visit(
        [](const auto& kind) {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, kind::Live>) {
            return kind.search != nullptr;
          } else if constexpr (std::is_same_v<Kind, kind::Listed>) {
            return kind.catalog != nullptr;
          } else if constexpr (std::is_same_v<Kind, kind::Ckan>) {
            return !kind.config.api.empty() && !kind.config.page.empty();
          } else if constexpr (std::is_same_v<Kind, kind::EbiSearch>) {
            return !kind.config.domain.empty() && !kind.config.page.empty();
          } else if constexpr (std::is_same_v<Kind, kind::Stac>) {
            return !kind.config.collections.empty() && !kind.config.provider.empty();
          } else if constexpr (std::is_same_v<Kind, kind::Sdmx>) {
            return !kind.config.dataflows.empty() && kind.config.page_url != nullptr;
          } else {
            return !kind.base_url.empty();
          }
        },
        row.kind);
    EXPECT_TRUE(has_reader);
  }
}

// Rows stand together by category, in these runs; only economics, statistics and finance interleave.
TEST(SourceRegistry, RowsStandInTheirCategoryRuns) {
  // The list names runs, not categories: Economics, Statistics and Finance each appear more than
  // once because their rows alternate, and a row placed outside its run adds a run and breaks the
  // comparison.
  const Category runs[] = {
      Category::Aggregator,    Category::MachineLearning, Category::Code,         Category::Research,
      Category::Government,    Category::Economics,       Category::Statistics,   Category::Economics,
      Category::Finance,       Category::Statistics,      Category::Finance,      Category::Economics,
      Category::Statistics,    Category::Finance,         Category::Statistics,   Category::Geospatial,
      Category::Ecology,       Category::LifeSciences,    Category::Neuroscience, Category::Physics,
      Category::SocialScience,
  };
  std::vector<std::string_view> found;
  for (const SourceSpec& row : source_registry()) {
    // Consecutive rows of the same category collapse into one entry, so `found` records the
    // sequence of runs.
    if (found.empty() || found.back() != category_name(row.category)) found.push_back(category_name(row.category));
  }
  std::vector<std::string_view> expected;
  for (Category category : runs) expected.push_back(category_name(category));
  EXPECT_EQ(found, expected);
}

TEST(SourceRegistry, EveryDocsAddressIsHttps) {
  for (const SourceSpec& row : source_registry()) {
    EXPECT_TRUE(is_https_address(row.docs)) << row.id << ": " << row.docs;
  }
}

// A key that no loader reads would leave its source forever without it: each keyed row's variable,
// alone in the environment, must give the credentials that key.
TEST(SourceRegistry, EveryKeyIsOneTheCredentialsLoad) {
  // Keys seen so far, used to catch two rows sharing a key and, at the end, to count keys against
  // every key the program knows.
  std::set<CredentialKey> used;
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    // A row carries a key exactly when it needs one in some way, so a `KeyNeed` other than `NoKey`
    // without a key fails, and the reverse too.
    EXPECT_EQ(row.key.has_value(), row.need != KeyNeed::NoKey);
    if (!row.key) continue;
    EXPECT_TRUE(used.insert(*row.key).second) << "two sources share a key";
    const std::string variable(core::env_name(*row.key));
    ASSERT_FALSE(variable.empty());
    core::FolderInputs inputs;
    // The fake environment answers only this row's variable, so a credential found below can have
    // come from nothing else.
    inputs.env = [&](const char* name) -> std::optional<std::string> {
      if (variable == name) return "s3cret";
      return std::nullopt;
    };
    // No home directory and a config folder that does not exist leave the environment as the only
    // place a key could be loaded from.
    inputs.user_home = [] { return std::optional<std::string>(); };
    const core::Credentials credentials = core::load_credentials("/nonexistent/quorvane-config", inputs);
    const core::FoundCredential* found = credentials.find(*row.key);
    ASSERT_NE(found, nullptr) << variable;
    // The origin must read "$" followed by the variable's name, tying the loaded key to that
    // variable.
    EXPECT_EQ(core::describe_origin(found->origin), "$" + variable);
  }
  // Every credential the program can load is one that some source sends.
  EXPECT_EQ(used.size(), core::credential_keys.size());
}

TEST(SourceRegistry, OnlyKaggleIsNeverCached) {
  for (const SourceSpec& row : source_registry()) {
    // Every row is cacheable except the one with id "kaggle".
    EXPECT_EQ(row.cacheable, row.id != "kaggle") << row.id;
  }
}

TEST(SourceRegistry, OnlyFourRowsCarryOptInNotesOrNotices) {
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    // Only google and mendeley carry opt-in notes, and only fred and census carry notices; every
    // other row must have neither.
    if (row.id == "google") {
      EXPECT_EQ(row.opt_in, google_opt_in);
    } else if (row.id == "mendeley") {
      EXPECT_EQ(row.opt_in, mendeley_opt_in);
    } else {
      EXPECT_EQ(row.opt_in, std::nullopt);
    }
    if (row.id == "fred") {
      EXPECT_EQ(row.notice, fred_notice);
    } else if (row.id == "census") {
      EXPECT_EQ(row.notice, census_notice);
    } else {
      EXPECT_EQ(row.notice, std::nullopt);
    }
  }
  // The exact texts are pinned so a change to what users are shown surfaces here.
  EXPECT_EQ(google_opt_in, "it has no API, so quorvane reads its results page (ADR 0013)");
  EXPECT_EQ(mendeley_opt_in, "its terms bar automated access without written permission");
  EXPECT_TRUE(fred_notice.starts_with(
      "This product uses the FRED\u00ae API but is not endorsed or certified by the Federal Reserve Bank of "
      "St. Louis. Using it means agreeing to the FRED\u00ae API Terms of Use: https://"));
  EXPECT_EQ(census_notice,
            "This product uses the Census Bureau Data API but is not endorsed or certified by the Census Bureau.");
}

std::string host_of(std::string_view url) {
  const std::string_view rest = url.substr(url.find("://") + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

TEST(SourceRegistry, EveryFamilyRowHasItsConfiguration) {
  struct CkanExpectation {
    const char* id;
    const char* api_path;
    const char* page_path;
    bool same_host;
    bool bilingual;
  };
  // Each CKAN row of the registry must appear here: its API and page addresses must be https on
  // their own host followed by exactly these paths, `same_host` says whether the two hosts match,
  // and `bilingual` is the expected organisation-title flag.
  const CkanExpectation ckan_rows[] = {
      {"b2find", "/api/3/action", "/dataset/", true, false},
      {"data-gov-uk", "/api/action", "/dataset/", false, false},
      {"open-canada", "/data/api/action", "/data/en/dataset/", true, true},
      {"data-gov-au", "/data/api/3/action", "/data/dataset/", true, false},
      {"govdata", "/api/3/action", "/suche/daten/", false, false},
      {"hdx", "/api/3/action", "/dataset/", true, false},
  };
  // One set of documentation addresses per kind, indexed by the tag's integer value; the nine
  // slots match the nine tags these tests name.
  std::set<std::string_view> docs_by_family[9];
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    const auto tag = kind_tag(row.kind);
    // hdx is left out of the CKAN set so that its own documentation does not count against the
    // one-address rule, and is checked separately after the loop.
    if (tag != KindTag::Ckan || row.id != "hdx") docs_by_family[static_cast<int>(tag)].insert(row.docs);
    if (const auto* ckan = std::get_if<kind::Ckan>(&row.kind)) {
      const auto* expected = std::find_if(std::begin(ckan_rows), std::end(ckan_rows),
                                          [&](const CkanExpectation& e) { return row.id == e.id; });
      ASSERT_NE(expected, std::end(ckan_rows));
      const CkanConfig& config = ckan->config;
      // Rebuilding the expected address from its own host checks only the scheme and the path,
      // whatever host the row uses.
      EXPECT_EQ(config.api, "https://" + host_of(config.api) + expected->api_path);
      EXPECT_EQ(config.page, "https://" + host_of(config.page) + expected->page_path);
      EXPECT_EQ(host_of(config.api) == host_of(config.page), expected->same_host);
      EXPECT_EQ(config.org_title_bilingual, expected->bilingual);
    } else if (const auto* dataverse = std::get_if<kind::Dataverse>(&row.kind)) {
      EXPECT_TRUE(is_https_host_then(dataverse->base_url, "")) << dataverse->base_url;
    } else if (const auto* nada = std::get_if<kind::Nada>(&row.kind)) {
      EXPECT_TRUE(is_https_host_then(nada->base_url, "/index.php")) << nada->base_url;
    } else if (const auto* socrata = std::get_if<kind::Socrata>(&row.kind)) {
      EXPECT_TRUE(is_https_host_then(socrata->base_url, "")) << socrata->base_url;
    } else if (const auto* ebi = std::get_if<kind::EbiSearch>(&row.kind)) {
      const std::string host = host_of(ebi->config.page);
      // Only two EbiSearch rows are accepted; any other id falls through to the biostudies branch
      // and fails its id check.
      if (row.id == "arrayexpress") {
        EXPECT_EQ(ebi->config.domain, "biostudies-arrayexpress");
        EXPECT_EQ(ebi->config.page, "https://" + host + "/biostudies/arrayexpress/studies/");
      } else {
        EXPECT_EQ(row.id, "biostudies");
        EXPECT_EQ(ebi->config.domain, "biostudies-other");
        EXPECT_EQ(ebi->config.page, "https://" + host + "/biostudies/studies/");
      }
    } else if (const auto* stac = std::get_if<kind::Stac>(&row.kind)) {
      EXPECT_TRUE(stac->config.collections.starts_with("https://"));
      EXPECT_TRUE(stac->config.collections.ends_with("/collections"));
      EXPECT_FALSE(stac->config.provider.empty());
    } else if (const auto* sdmx = std::get_if<kind::Sdmx>(&row.kind)) {
      EXPECT_TRUE(sdmx->config.dataflows.starts_with("https://"));
      EXPECT_FALSE(sdmx->config.agency.empty());
      EXPECT_TRUE(sdmx->config.page_url != nullptr);
    } else if (const auto* live = std::get_if<kind::Live>(&row.kind)) {
      EXPECT_TRUE(live->search != nullptr);
    } else if (const auto* listed = std::get_if<kind::Listed>(&row.kind)) {
      EXPECT_TRUE(listed->catalog != nullptr);
    }
  }
  // Family rows share their software's documentation; hdx alone documents its own package search.
  for (KindTag tag : {KindTag::Ckan, KindTag::Dataverse, KindTag::Nada, KindTag::Socrata, KindTag::EbiSearch}) {
    // Each of these families may use at most one documentation address across its rows; Live,
    // Listed, Stac and Sdmx rows are not checked.
    EXPECT_LE(docs_by_family[static_cast<int>(tag)].size(), 1u) << static_cast<int>(tag);
  }
  // hdx's documentation must differ from the one shared by the other CKAN rows.
  if (const SourceSpec* hdx = find_source("hdx")) {
    EXPECT_EQ(docs_by_family[static_cast<int>(KindTag::Ckan)].count(hdx->docs), 0u);
  }
}

TEST(SourceRegistry, CatalogueListingsHaveTheirPathsAndPublishers) {
  struct StacExpectation {
    const char* id;
    const char* collections_path;
    const char* provider;
    const char* page_path;  // null: the record links to the collection in the API
    bool page_on_same_host;
  };
  // A null `page_path` means the row must have no page address at all; otherwise the page must be
  // https on a host followed by exactly that path, and `page_on_same_host` says whether that host
  // is the collections host.
  const StacExpectation stac_rows[] = {
      {"planetary-computer", "/api/stac/v1/collections", "Microsoft Planetary Computer", "/dataset/", true},
      {"earth-search", "/v1/collections", "Element 84", nullptr, false},
      {"copernicus-dataspace", "/v1/collections", "Copernicus Data Space Ecosystem", "/collections/", false},
      {"copernicus-cds", "/api/catalogue/v1/collections", "Copernicus Climate Change Service", "/datasets/", true},
  };
  struct SdmxExpectation {
    const char* id;
    const char* dataflows_path;
    const char* agency;
    SdmxPageUrl page_url;
  };
  // The expected page builder is compared as a function pointer, so each row must use exactly the
  // named builder.
  const SdmxExpectation sdmx_rows[] = {
      {"imf", "/external/sdmx/2.1/dataflow", "International Monetary Fund", imf_page_url},
      {"oecd", "/public/rest/dataflow/all", "OECD", oecd_page_url},
      {"ecb", "/service/dataflow", "European Central Bank", ecb_page_url},
      {"bis", "/api/v2/structure/dataflow", "Bank for International Settlements", bis_page_url},
      {"ilo", "/rest/dataflow", "International Labour Organization", ilo_page_url},
      {"undata", "/ws/rest/dataflow", "United Nations Statistics Division", undata_page_url},
      {"bundesbank", "/rest/metadata/dataflow/BBK", "Deutsche Bundesbank", bundesbank_page_url},
  };
  for (const auto& e : stac_rows) {
    SCOPED_TRACE(e.id);
    const SourceSpec* row = find_source(e.id);
    ASSERT_NE(row, nullptr);
    const auto* stac = std::get_if<kind::Stac>(&row->kind);
    ASSERT_NE(stac, nullptr);
    const StacConfig& config = stac->config;
    EXPECT_TRUE(is_https_host_then(config.collections, e.collections_path)) << config.collections;
    EXPECT_EQ(config.provider, e.provider);
    if (e.page_path == nullptr) {
      EXPECT_EQ(config.page, std::nullopt);
      continue;
    }
    ASSERT_TRUE(config.page.has_value());
    EXPECT_TRUE(is_https_host_then(*config.page, e.page_path)) << *config.page;
    EXPECT_EQ(host_of(*config.page) == host_of(config.collections), e.page_on_same_host);
  }
  for (const auto& e : sdmx_rows) {
    SCOPED_TRACE(e.id);
    const SourceSpec* row = find_source(e.id);
    ASSERT_NE(row, nullptr);
    const auto* sdmx = std::get_if<kind::Sdmx>(&row->kind);
    ASSERT_NE(sdmx, nullptr);
    EXPECT_TRUE(is_https_host_then(sdmx->config.dataflows, e.dataflows_path)) << sdmx->config.dataflows;
    EXPECT_EQ(sdmx->config.agency, e.agency);
    EXPECT_EQ(sdmx->config.page_url, e.page_url);
  }
  // The agency's own listing host serves the pages that are plain structure queries.
  for (const char* id : {"bundesbank", "undata", "ilo", "bis"}) {
    // For these four builders any agency and dataflow give an address, so dereferencing the result
    // of the placeholder pair "A", "B" is expected to hold, and its host must be the one the
    // dataflow listing is read from.
    const auto& config = std::get<kind::Sdmx>(find_source(id)->kind).config;
    EXPECT_EQ(host_of(*config.page_url("A", "B")), host_of(config.dataflows)) << id;
  }
}

// Lookup is exact and case-sensitive: a capital letter, the empty id or an unknown id gives null.
TEST(SourceRegistry, FindSourceByExactId) {
  const SourceSpec* row = find_source("open-canada");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, "Open Government Canada");
  EXPECT_EQ(find_source("Open-Canada"), nullptr);
  EXPECT_EQ(find_source(""), nullptr);
  EXPECT_EQ(find_source("no-such-source"), nullptr);
}

// Listed, Stac and Sdmx are the catalogue kinds and the six other tags are not.
TEST(SourceRegistry, KindTagsAndCatalogueKinds) {
  EXPECT_EQ(kind_tag(SourceKind(kind::Live{})), KindTag::Live);
  EXPECT_EQ(kind_tag(SourceKind(kind::Sdmx{})), KindTag::Sdmx);
  EXPECT_EQ(kind_tag(SourceKind(kind::EbiSearch{})), KindTag::EbiSearch);
  const KindTag local[] = {KindTag::Listed, KindTag::Stac, KindTag::Sdmx};
  const KindTag live[] = {KindTag::Live, KindTag::Ckan,    KindTag::Dataverse,
                          KindTag::Nada, KindTag::Socrata, KindTag::EbiSearch};
  for (KindTag tag : local) EXPECT_TRUE(is_catalog_kind(tag));
  for (KindTag tag : live) EXPECT_FALSE(is_catalog_kind(tag));
}

// The `categories` table follows the enum's value order, so each entry's value equals its index;
// this order differs from the registry's run order, where code stands third rather than last.
TEST(Categories, NamesAndDescriptionsInValueOrder) {
  const char* names[] = {"aggregator", "machine-learning", "research",   "government",    "statistics",
                         "economics",  "finance",          "geospatial", "life-sciences", "neuroscience",
                         "ecology",    "social-science",   "physics",    "code"};
  ASSERT_EQ(categories.size(), std::size(names));
  for (std::size_t i = 0; i < categories.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(categories[i].value), i);
    EXPECT_EQ(categories[i].name, names[i]);
    EXPECT_EQ(category_name(static_cast<Category>(i)), names[i]);
    EXPECT_FALSE(category_description(static_cast<Category>(i)).empty());
  }
  EXPECT_EQ(category_description(Category::Economics),
            "Macroeconomic and development data: IMF, OECD, World Bank, ILO");
  EXPECT_EQ(category_description(Category::Code), "Code hosting");
}

TEST(SdmxPageUrls, FillIdsInTheirOwnOrderOrLeaveTheFlowOut) {
  struct Case {
    SdmxPageUrl page_url;
    const char* agency;
    const char* dataflow;
    std::optional<std::string> expected;
  };
  // Beside the plain cases, the expected values pin edge cases: ECB gives no page for agency
  // "ECB.DISS" but does for lower-case "ecb.diss", and IMF gives none for CPI_VINTAGE, NA_MAIN and
  // SDG while near names such as SDG_GOALS, NA_MAIN_2, X_VINTAGE_Y and lower-case cpi_vintage
  // still get one.
  const Case cases[] = {
      {bundesbank_page_url, "BBK", "BBEX3", "https://api.statistiken.bundesbank.de/rest/metadata/dataflow/BBK/BBEX3"},
      {undata_page_url, "UNSD", "DF_UNDATA_MDG", "https://data.un.org/ws/rest/dataflow/UNSD/DF_UNDATA_MDG"},
      {ilo_page_url, "ILO", "DF_EMP_TEMP_SEX_AGE_NB", "https://sdmx.ilo.org/rest/dataflow/ILO/DF_EMP_TEMP_SEX_AGE_NB"},
      {bis_page_url, "BIS", "WS_CBPOL", "https://stats.bis.org/api/v2/structure/dataflow/BIS/WS_CBPOL"},
      {ecb_page_url, "ECB", "EXR", "https://data.ecb.europa.eu/data/datasets/EXR/data-information"},
      {ecb_page_url, "ECB.DISS", "EXR", std::nullopt},
      {ecb_page_url, "ecb.diss", "EXR", "https://data.ecb.europa.eu/data/datasets/EXR/data-information"},
      {oecd_page_url, "OECD.SDD.NAD", "DSD_NAMAIN1@DF_QNA",
       "https://data-explorer.oecd.org/vis?df[ds]=dsDisseminateFinalDMZ&df[id]=DSD_NAMAIN1@DF_QNA&df[ag]=OECD.SDD.NAD"},
      {imf_page_url, "IMF.STA", "CPI", "https://data.imf.org/en/datasets/IMF.STA:CPI"},
      {imf_page_url, "IMF.STA", "CPI_VINTAGE", std::nullopt},
      {imf_page_url, "IMF.STA", "NA_MAIN", std::nullopt},
      {imf_page_url, "IMF.STA", "SDG", std::nullopt},
      {imf_page_url, "IMF.STA", "SDG_GOALS", "https://data.imf.org/en/datasets/IMF.STA:SDG_GOALS"},
      {imf_page_url, "IMF.STA", "NA_MAIN_2", "https://data.imf.org/en/datasets/IMF.STA:NA_MAIN_2"},
      {imf_page_url, "IMF.STA", "X_VINTAGE_Y", "https://data.imf.org/en/datasets/IMF.STA:X_VINTAGE_Y"},
      {imf_page_url, "IMF.STA", "cpi_vintage", "https://data.imf.org/en/datasets/IMF.STA:cpi_vintage"},
  };
  for (const auto& c : cases) {
    // The result is an optional string, so a missing page compares equal only to `std::nullopt`.
    EXPECT_EQ(c.page_url(c.agency, c.dataflow), c.expected) << c.agency << " " << c.dataflow;
  }
}

}  // namespace
}  // namespace quorvane::sources
