#include "sources/registry.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sources/census.h"
#include "sources/fred.h"
#include "sources/google.h"
#include "sources/mendeley.h"

namespace quorvane::sources {
namespace {

using core::CredentialKey;

// Every source the registry will hold once each reader exists, in its fixed order. Rows are added
// as their readers land; whatever is present must match its line here and keep this order. A null
// name or protocol is one chosen with the adapter (the portal's own short name).
struct ExpectedRow {
  const char* id;
  const char* name;
  KindTag kind;
  Category category;
  CredentialKey key;
  KeyNeed need;
  const char* protocol;
};

const ExpectedRow all_rows[] = {
    {"datacite", "DataCite", KindTag::Live, Category::Aggregator, CredentialKey::HfToken, KeyNeed::NoKey, "DataCite REST"},
    {"openaire", "OpenAIRE Graph", KindTag::Live, Category::Aggregator, CredentialKey::HfToken, KeyNeed::NoKey, "OpenAIRE Graph"},
    {"google", "Google Dataset Search", KindTag::Live, Category::Aggregator, CredentialKey::HfToken, KeyNeed::NoKey, "results page data"},
    {"b2find", "EUDAT B2FIND", KindTag::Ckan, Category::Aggregator, CredentialKey::HfToken, KeyNeed::NoKey, "CKAN"},
    {"huggingface", "Hugging Face Hub", KindTag::Live, Category::MachineLearning, CredentialKey::HfToken, KeyNeed::Optional, "Hub API"},
    {"kaggle", "Kaggle", KindTag::Live, Category::MachineLearning, CredentialKey::KaggleApiToken, KeyNeed::Optional, "Kaggle API"},
    {"openml", "OpenML", KindTag::Listed, Category::MachineLearning, CredentialKey::HfToken, KeyNeed::NoKey, "OpenML REST, listed"},
    {"uci", "UCI Machine Learning Repository", KindTag::Listed, Category::MachineLearning, CredentialKey::HfToken, KeyNeed::NoKey, "list endpoint"},
    {"roboflow", "Roboflow Universe", KindTag::Live, Category::MachineLearning, CredentialKey::RoboflowApiKey, KeyNeed::Required, "Universe API"},
    {"modelscope", "ModelScope", KindTag::Live, Category::MachineLearning, CredentialKey::HfToken, KeyNeed::NoKey, "site API"},
    {"aws", "Registry of Open Data on AWS", KindTag::Listed, Category::MachineLearning, CredentialKey::HfToken, KeyNeed::NoKey, "registry page"},
    {"tfds", "TensorFlow Datasets", KindTag::Listed, Category::MachineLearning, CredentialKey::HfToken, KeyNeed::NoKey, "catalog page"},
    {"github", "GitHub (topic:dataset)", KindTag::Live, Category::Code, CredentialKey::GithubToken, KeyNeed::Optional, "GitHub search"},
    {"zenodo", "Zenodo", KindTag::Live, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "InvenioRDM"},
    {"figshare", "Figshare", KindTag::Live, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "Figshare"},
    {"harvard-dataverse", "Harvard Dataverse", KindTag::Dataverse, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "Dataverse"},
    {"borealis", "Borealis (Canada)", KindTag::Dataverse, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "Dataverse"},
    {"recherche-data-gouv", "Recherche Data Gouv (France)", KindTag::Dataverse, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "Dataverse"},
    {"dataverse-nl", "DataverseNL", KindTag::Dataverse, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "Dataverse"},
    {"dataverse-no", "DataverseNO", KindTag::Dataverse, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "Dataverse"},
    {"osf", "OSF (via SHARE)", KindTag::Live, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "SHARE trove"},
    {"mendeley", "Mendeley Data", KindTag::Live, Category::Research, CredentialKey::HfToken, KeyNeed::NoKey, "site search API"},
    {"europa", nullptr, KindTag::Live, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "DCAT-AP (piveau)"},
    {"datagov", nullptr, KindTag::Live, Category::Government, CredentialKey::DatagovApiKey, KeyNeed::Optional, nullptr},
    {"data-gov-uk", "data.gov.uk", KindTag::Ckan, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "CKAN"},
    {"open-canada", "Open Government Canada", KindTag::Ckan, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "CKAN"},
    {"data-gov-au", "data.gov.au", KindTag::Ckan, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "CKAN"},
    {"govdata", "GovData (Germany)", KindTag::Ckan, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "CKAN"},
    {"hdx", "Humanitarian Data Exchange", KindTag::Ckan, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "CKAN"},
    {"socrata", "Socrata portals (US)", KindTag::Socrata, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "Socrata Discovery"},
    {"socrata-eu", "Socrata portals (EU)", KindTag::Socrata, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "Socrata Discovery"},
    {"opendatasoft", "OpenDataSoft hub", KindTag::Live, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "OpenDataSoft Explore"},
    {"arcgis", "ArcGIS Hub", KindTag::Live, Category::Government, CredentialKey::HfToken, KeyNeed::NoKey, "OGC API Records"},
    {"dbnomics", "DBnomics", KindTag::Live, Category::Economics, CredentialKey::HfToken, KeyNeed::NoKey, "DBnomics"},
    {"worldbank", "World Bank indicators", KindTag::Listed, Category::Economics, CredentialKey::HfToken, KeyNeed::NoKey, "World Bank API, listed"},
    {"worldbank-microdata", "World Bank Microdata Library", KindTag::Nada, Category::Economics, CredentialKey::HfToken, KeyNeed::NoKey, "NADA"},
    {"ihsn", "IHSN survey catalog", KindTag::Nada, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "NADA"},
    {"fao-microdata", "FAO Microdata", KindTag::Nada, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "NADA"},
    {"unhcr-microdata", "UNHCR Microdata Library", KindTag::Nada, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "NADA"},
    {"imf", "IMF", KindTag::Sdmx, Category::Economics, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"oecd", "OECD", KindTag::Sdmx, Category::Economics, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"ecb", "European Central Bank", KindTag::Sdmx, Category::Finance, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"eurostat", "Eurostat", KindTag::Listed, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "Eurostat table of contents"},
    {"bis", "Bank for International Settlements", KindTag::Sdmx, Category::Finance, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"ilo", "ILOSTAT", KindTag::Sdmx, Category::Economics, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"undata", "UNdata", KindTag::Sdmx, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"datacommons", "Data Commons", KindTag::Live, Category::Statistics, CredentialKey::DatacommonsApiKey, KeyNeed::Required, "Data Commons REST v2"},
    {"owid", "Our World in Data", KindTag::Live, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "Search API"},
    {"fred", "FRED", KindTag::Live, Category::Finance, CredentialKey::FredApiKey, KeyNeed::Required, "FRED API"},
    {"bundesbank", "Deutsche Bundesbank", KindTag::Sdmx, Category::Finance, CredentialKey::HfToken, KeyNeed::NoKey, "SDMX"},
    {"fiscal-data", "U.S. Treasury Fiscal Data", KindTag::Listed, Category::Finance, CredentialKey::HfToken, KeyNeed::NoKey, "Fiscal Data API, listed"},
    {"census", "U.S. Census Bureau API", KindTag::Listed, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "DCAT data.json, listed"},
    {"who", "WHO Global Health Observatory", KindTag::Listed, Category::Statistics, CredentialKey::HfToken, KeyNeed::NoKey, "OData, listed"},
    {"cmr", "NASA Earthdata (CMR)", KindTag::Live, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "CMR search"},
    {"planetary-computer", "Microsoft Planetary Computer", KindTag::Stac, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "STAC"},
    {"earth-search", "Earth Search (AWS)", KindTag::Stac, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "STAC"},
    {"copernicus-dataspace", "Copernicus Data Space", KindTag::Stac, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "STAC"},
    {"copernicus-cds", "Copernicus Climate Data Store", KindTag::Stac, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "STAC"},
    {"earth-engine", "Google Earth Engine catalog", KindTag::Listed, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "catalog page"},
    {"ncei", "NOAA NCEI", KindTag::Live, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "NCEI Search Service"},
    {"pangaea", "PANGAEA", KindTag::Live, Category::Geospatial, CredentialKey::HfToken, KeyNeed::NoKey, "PANGAEA search"},
    {"gbif", "GBIF", KindTag::Live, Category::Ecology, CredentialKey::HfToken, KeyNeed::NoKey, "GBIF registry"},
    {"dataone", "DataONE", KindTag::Live, Category::Ecology, CredentialKey::HfToken, KeyNeed::NoKey, "DataONE Solr"},
    {"geo", "NCBI GEO", KindTag::Live, Category::LifeSciences, CredentialKey::NcbiApiKey, KeyNeed::Optional, "E-utilities"},
    {"arrayexpress", "ArrayExpress (EBI)", KindTag::EbiSearch, Category::LifeSciences, CredentialKey::HfToken, KeyNeed::NoKey, "EBI Search"},
    {"biostudies", "BioStudies (EBI)", KindTag::EbiSearch, Category::LifeSciences, CredentialKey::HfToken, KeyNeed::NoKey, "EBI Search"},
    {"omicsdi", "OmicsDI", KindTag::Live, Category::LifeSciences, CredentialKey::HfToken, KeyNeed::NoKey, "OmicsDI"},
    {"cellxgene", "CZ CELLxGENE", KindTag::Listed, Category::LifeSciences, CredentialKey::HfToken, KeyNeed::NoKey, "Curation API, listed"},
    {"synapse", "Synapse", KindTag::Live, Category::LifeSciences, CredentialKey::HfToken, KeyNeed::NoKey, "Synapse REST"},
    {"openneuro", "OpenNeuro", KindTag::Listed, Category::Neuroscience, CredentialKey::HfToken, KeyNeed::NoKey, "GraphQL, listed"},
    {"dandi", "DANDI Archive", KindTag::Live, Category::Neuroscience, CredentialKey::HfToken, KeyNeed::NoKey, "DANDI REST"},
    {"physionet", "PhysioNet", KindTag::Listed, Category::Neuroscience, CredentialKey::HfToken, KeyNeed::NoKey, "project list"},
    {"cern", "CERN Open Data", KindTag::Live, Category::Physics, CredentialKey::HfToken, KeyNeed::NoKey, "Invenio"},
    {"materials-project", "Materials Project (MPContribs)", KindTag::Listed, Category::Physics, CredentialKey::HfToken, KeyNeed::NoKey, "MPContribs, listed"},
    {"nomad", "NOMAD", KindTag::Listed, Category::Physics, CredentialKey::HfToken, KeyNeed::NoKey, "NOMAD API, listed"},
    {"cessda", "CESSDA Data Catalogue", KindTag::Live, Category::SocialScience, CredentialKey::HfToken, KeyNeed::NoKey, "CESSDA"},
};

// Lower-case words of letters and digits joined by single hyphens.
bool is_id_form(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-' || id.find("--") != std::string_view::npos) return false;
  return id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// "https://" and a host name, then exactly `path` (empty: nothing at all).
bool is_https_host_then(std::string_view url, std::string_view path) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme) || !url.ends_with(path) || url.size() <= scheme.size() + path.size()) return false;
  const std::string_view host = url.substr(scheme.size(), url.size() - scheme.size() - path.size());
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos;
}

const ExpectedRow* expected_row(std::string_view id, std::size_t& index) {
  for (std::size_t i = 0; i < std::size(all_rows); ++i) {
    if (all_rows[i].id == id) {
      index = i;
      return &all_rows[i];
    }
  }
  return nullptr;
}

TEST(SourceRegistry, FullOrderIsTheOneTheTableWillHold) {
  EXPECT_EQ(std::size(all_rows), 76u);
  std::size_t live = 0, listed = 0, ckan = 0, dataverse = 0, nada = 0, socrata = 0, ebi = 0, stac = 0, sdmx = 0;
  for (const auto& row : all_rows) {
    switch (row.kind) {
      case KindTag::Live: ++live; break;
      case KindTag::Listed: ++listed; break;
      case KindTag::Ckan: ++ckan; break;
      case KindTag::Dataverse: ++dataverse; break;
      case KindTag::Nada: ++nada; break;
      case KindTag::Socrata: ++socrata; break;
      case KindTag::EbiSearch: ++ebi; break;
      case KindTag::Stac: ++stac; break;
      case KindTag::Sdmx: ++sdmx; break;
    }
  }
  EXPECT_EQ(live, 31u);
  EXPECT_EQ(listed, 15u);
  EXPECT_EQ(ckan, 6u);
  EXPECT_EQ(dataverse, 5u);
  EXPECT_EQ(nada, 4u);
  EXPECT_EQ(socrata, 2u);
  EXPECT_EQ(ebi, 2u);
  EXPECT_EQ(stac, 4u);
  EXPECT_EQ(sdmx, 7u);
}

TEST(SourceRegistry, HoldsEverySource) {
  ASSERT_EQ(source_registry().size(), std::size(all_rows));
  for (std::size_t i = 0; i < std::size(all_rows); ++i) EXPECT_EQ(source_registry()[i].id, all_rows[i].id) << i;
}

TEST(SourceRegistry, PresentRowsMatchTheirFixedPlaceAndTexts) {
  std::set<std::string_view> seen;
  std::size_t previous = 0;
  bool first = true;
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    EXPECT_TRUE(seen.insert(row.id).second) << "duplicate id";
    EXPECT_TRUE(is_id_form(row.id));
    std::size_t index = 0;
    const ExpectedRow* expected = expected_row(row.id, index);
    ASSERT_NE(expected, nullptr) << "not a source of the registry";
    EXPECT_TRUE(first || index > previous) << "out of its fixed order";
    previous = index;
    first = false;

    EXPECT_EQ(kind_tag(row.kind), expected->kind);
    EXPECT_EQ(row.category, expected->category);
    EXPECT_EQ(row.need, expected->need);
    if (row.need != KeyNeed::NoKey) {
      EXPECT_EQ(row.key, expected->key);
    }
    if (expected->name) {
      EXPECT_EQ(row.name, expected->name);
    }
    if (expected->protocol) {
      EXPECT_EQ(row.protocol, expected->protocol);
    }
    EXPECT_FALSE(row.name.empty());
    EXPECT_FALSE(row.protocol.empty());
    EXPECT_TRUE(row.docs.starts_with("https://")) << row.docs;
    EXPECT_EQ(row.cacheable, row.id != "kaggle");
  }
  EXPECT_FALSE(seen.empty());
}

TEST(SourceRegistry, OnlyFourRowsCarryOptInNotesOrNotices) {
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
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
  const CkanExpectation ckan_rows[] = {
      {"b2find", "/api/3/action", "/dataset/", true, false},
      {"data-gov-uk", "/api/action", "/dataset/", false, false},
      {"open-canada", "/data/api/action", "/data/en/dataset/", true, true},
      {"data-gov-au", "/data/api/3/action", "/data/dataset/", true, false},
      {"govdata", "/api/3/action", "/suche/daten/", false, false},
      {"hdx", "/api/3/action", "/dataset/", true, false},
  };
  std::set<std::string_view> docs_by_family[9];
  for (const SourceSpec& row : source_registry()) {
    SCOPED_TRACE(std::string(row.id));
    const auto tag = kind_tag(row.kind);
    if (tag != KindTag::Ckan || row.id != "hdx") docs_by_family[static_cast<int>(tag)].insert(row.docs);
    if (const auto* ckan = std::get_if<kind::Ckan>(&row.kind)) {
      const auto* expected = std::find_if(std::begin(ckan_rows), std::end(ckan_rows),
                                          [&](const CkanExpectation& e) { return row.id == e.id; });
      ASSERT_NE(expected, std::end(ckan_rows));
      const CkanConfig& config = ckan->config;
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
    EXPECT_LE(docs_by_family[static_cast<int>(tag)].size(), 1u) << static_cast<int>(tag);
  }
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
    const auto& config = std::get<kind::Sdmx>(find_source(id)->kind).config;
    EXPECT_EQ(host_of(*config.page_url("A", "B")), host_of(config.dataflows)) << id;
  }
}

TEST(SourceRegistry, FindSourceByExactId) {
  const SourceSpec* row = find_source("open-canada");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, "Open Government Canada");
  EXPECT_EQ(find_source("Open-Canada"), nullptr);
  EXPECT_EQ(find_source(""), nullptr);
  EXPECT_EQ(find_source("no-such-source"), nullptr);
}

TEST(SourceRegistry, KindTagsAndCatalogueKinds) {
  EXPECT_EQ(kind_tag(SourceKind(kind::Live{})), KindTag::Live);
  EXPECT_EQ(kind_tag(SourceKind(kind::Sdmx{})), KindTag::Sdmx);
  EXPECT_EQ(kind_tag(SourceKind(kind::EbiSearch{})), KindTag::EbiSearch);
  const KindTag local[] = {KindTag::Listed, KindTag::Stac, KindTag::Sdmx};
  const KindTag live[] = {KindTag::Live, KindTag::Ckan, KindTag::Dataverse, KindTag::Nada, KindTag::Socrata,
                          KindTag::EbiSearch};
  for (KindTag tag : local) EXPECT_TRUE(is_catalog_kind(tag));
  for (KindTag tag : live) EXPECT_FALSE(is_catalog_kind(tag));
}

TEST(Categories, NamesAndDescriptionsInValueOrder) {
  const char* names[] = {"aggregator",    "machine-learning", "research",     "government", "statistics",
                         "economics",     "finance",          "geospatial",   "life-sciences", "neuroscience",
                         "ecology",       "social-science",   "physics",      "code"};
  ASSERT_EQ(categories.size(), std::size(names));
  for (std::size_t i = 0; i < categories.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(categories[i].value), i);
    EXPECT_EQ(categories[i].name, names[i]);
    EXPECT_EQ(category_name(static_cast<Category>(i)), names[i]);
    EXPECT_FALSE(category_description(static_cast<Category>(i)).empty());
  }
  EXPECT_EQ(category_description(Category::Economics), "Macroeconomic and development data: IMF, OECD, World Bank, ILO");
  EXPECT_EQ(category_description(Category::Code), "Code hosting");
}

TEST(SdmxPageUrls, FillIdsInTheirOwnOrderOrLeaveTheFlowOut) {
  struct Case {
    SdmxPageUrl page_url;
    const char* agency;
    const char* dataflow;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {bundesbank_page_url, "BBK", "BBEX3",
       "https://api.statistiken.bundesbank.de/rest/metadata/dataflow/BBK/BBEX3"},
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
    EXPECT_EQ(c.page_url(c.agency, c.dataflow), c.expected) << c.agency << " " << c.dataflow;
  }
}

}  // namespace
}  // namespace quorvane::sources
