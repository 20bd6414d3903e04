/*
 * Declares the fixed table of every known source and exposes it through source_registry and
 * find_source. Each row is built at compile time by constexpr builders. The base builder,
 * family_row, fills every field with defaults: no key, not opt-in, no notice, cacheable. The
 * builders for each kind call family_row with their kind, protocol label and sometimes a fixed
 * category. Modifier builders take a finished row and change one or two fields, so they nest
 * around a base row in any order. The SDMX page functions defined after the table turn an agency
 * id and a dataflow id into a page link, or into none.
 */
#include "sources/registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "sources/arcgis.h"
#include "sources/aws.h"
#include "sources/cellxgene.h"
#include "sources/census.h"
#include "sources/cern.h"
#include "sources/cessda.h"
#include "sources/cmr.h"
#include "sources/dandi.h"
#include "sources/datacite.h"
#include "sources/datacommons.h"
#include "sources/datagov.h"
#include "sources/dataone.h"
#include "sources/dbnomics.h"
#include "sources/earth_engine.h"
#include "sources/europa.h"
#include "sources/eurostat.h"
#include "sources/figshare.h"
#include "sources/fiscal_data.h"
#include "sources/fred.h"
#include "sources/gbif.h"
#include "sources/geo.h"
#include "sources/github.h"
#include "sources/google.h"
#include "sources/huggingface.h"
#include "sources/kaggle.h"
#include "sources/materials_project.h"
#include "sources/mendeley.h"
#include "sources/modelscope.h"
#include "sources/ncei.h"
#include "sources/nomad.h"
#include "sources/omicsdi.h"
#include "sources/openaire.h"
#include "sources/opendatasoft.h"
#include "sources/openml.h"
#include "sources/openneuro.h"
#include "sources/osf.h"
#include "sources/owid.h"
#include "sources/pangaea.h"
#include "sources/physionet.h"
#include "sources/roboflow.h"
#include "sources/synapse.h"
#include "sources/tfds.h"
#include "sources/uci.h"
#include "sources/who.h"
#include "sources/worldbank.h"
#include "sources/zenodo.h"

namespace quorvane::sources {
namespace {

// Default documentation link for CKAN rows. ckan takes it as a default argument, so a single row
// can pass a page of its own instead.
constexpr std::string_view ckan_docs = "https://docs.ckan.org/en/latest/api/index.html";
// Each family builder below fills its rows with one of these links, so rows of one protocol share
// a documentation page.
constexpr std::string_view dataverse_docs = "https://guides.dataverse.org/en/latest/api/search.html";
constexpr std::string_view nada_docs = "https://ihsn.github.io/nada-api-redoc/catalog-public/";
constexpr std::string_view socrata_docs = "https://dev.socrata.com/docs/other/discovery";
constexpr std::string_view ebi_search_docs = "https://www.ebi.ac.uk/ebisearch/documentation/rest-api";

// A row without a key whose answers may be cached; the other builders start from it.
constexpr SourceSpec family_row(SourceKind kind, std::string_view id, std::string_view name, std::string_view protocol,
                                std::string_view docs, Category category) {
  // Sets every field by name, in declaration order as designated initializers require. These are
  // the defaults the modifier builders later override one field at a time. A row wrapped in no
  // modifier is keyless, asked by default, carries no notice and may be cached.
  return SourceSpec{.kind = kind,
                    .id = id,
                    .name = name,
                    .protocol = protocol,
                    .docs = docs,
                    .opt_in = std::nullopt,
                    .notice = std::nullopt,
                    .key = std::nullopt,
                    .need = KeyNeed::NoKey,
                    .cacheable = true,
                    .category = category};
}

// A row with an adapter of its own that is asked once per query; cacheable, no key.
constexpr SourceSpec live(LiveSearch search, std::string_view id, std::string_view name, std::string_view protocol,
                          std::string_view docs, Category category) {
  // kind::Live holds the search function itself; ask in the readers calls it once per query with
  // the context, query and limit.
  return family_row(kind::Live{search}, id, name, protocol, docs, category);
}

// A row whose source is asked only when its key is set.
constexpr SourceSpec requires_key(SourceSpec row, core::CredentialKey key) {
  // Key and need are always set together, so a row never names a key while its need stays NoKey.
  row.key = key;
  row.need = KeyNeed::Required;
  return row;
}

// A row whose source sends its key when it is set and asks without it otherwise.
constexpr SourceSpec takes_key(SourceSpec row, core::CredentialKey key) {
  // Same as requires_key except for the need: Optional lets the source be asked without a key,
  // where Required holds it back.
  row.key = key;
  row.need = KeyNeed::Optional;
  return row;
}

// A row asked only when it is named, for the reason given.
constexpr SourceSpec opt_in(SourceSpec row, std::string_view why) {
  // Only the reason is stored. Whether a row counts as opt-in is whether this field has a value.
  row.opt_in = why;
  return row;
}

// A row whose whole catalogue is downloaded by its own function and searched locally; no key.
constexpr SourceSpec listed(ListCatalog catalog, std::string_view id, std::string_view name, std::string_view protocol,
                            std::string_view docs, Category category) {
  // kind::Listed holds the catalogue function. fetch_catalog in the readers calls it, and
  // ask_per_query on such a row fails without a request.
  return family_row(kind::Listed{catalog}, id, name, protocol, docs, category);
}

// The row with the attribution its source's terms require.
constexpr SourceSpec with_notice(SourceSpec row, std::string_view notice) {
  // The notice text is stored as given; each row that carries one passes a constant of its
  // source's own.
  row.notice = notice;
  return row;
}

// A row whose answers are never kept in nor taken from the query cache.
constexpr SourceSpec never_cached(SourceSpec row) {
  // Touches only cacheable, so it composes with the key builders in either order. In the table it
  // wraps takes_key.
  row.cacheable = false;
  return row;
}

// The protocol label is fixed to "CKAN". Only the category and the documentation link vary between
// CKAN rows.
constexpr SourceSpec ckan(std::string_view id, std::string_view name, CkanConfig config, Category category,
                          std::string_view docs = ckan_docs) {
  return family_row(kind::Ckan{config}, id, name, "CKAN", docs, category);
}
// Every Dataverse row gets the Research category and the same documentation link; only the id,
// name and base URL differ.
constexpr SourceSpec dataverse(std::string_view id, std::string_view name, std::string_view base_url) {
  return family_row(kind::Dataverse{base_url}, id, name, "Dataverse", dataverse_docs, Category::Research);
}
// Unlike dataverse, the category is a parameter, because the NADA rows fall under economics and
// statistics.
constexpr SourceSpec nada(std::string_view id, std::string_view name, std::string_view base_url, Category category) {
  return family_row(kind::Nada{base_url}, id, name, "NADA", nada_docs, category);
}
// Socrata rows are always Government; the base URL picks the regional discovery endpoint.
constexpr SourceSpec socrata(std::string_view id, std::string_view name, std::string_view base_url) {
  return family_row(kind::Socrata{base_url}, id, name, "Socrata Discovery", socrata_docs, Category::Government);
}
// EBI Search rows are always LifeSciences. The config pairs a domain name with a page prefix.
constexpr SourceSpec ebi_search(std::string_view id, std::string_view name, EbiSearchConfig config) {
  return family_row(kind::EbiSearch{config}, id, name, "EBI Search", ebi_search_docs, Category::LifeSciences);
}

// A catalogue downloaded from a STAC collections listing.
constexpr SourceSpec stac(std::string_view id, std::string_view name, std::string_view docs, StacConfig config) {
  // STAC rows are always Geospatial. In the table the last element of the config may be
  // std::nullopt, as in one row.
  return family_row(kind::Stac{config}, id, name, "STAC", docs, Category::Geospatial);
}
// A catalogue downloaded from an SDMX dataflow listing.
constexpr SourceSpec sdmx(std::string_view id, std::string_view name, std::string_view docs, Category category,
                          SdmxConfig config) {
  // The third element of each SDMX config in the table is one of the page functions below. The
  // table names them before their definitions here, so they must already be declared.
  return family_row(kind::Sdmx{config}, id, name, "SDMX", docs, category);
}

// Rows are added by the work that brings their reader, each in its fixed place: the order here is
// the order of selection, listing and warming, and never changes.
constexpr std::array registry = {
    live(search_datacite, "datacite", "DataCite", "DataCite REST", "https://support.datacite.org/docs/api",
         Category::Aggregator),
    live(search_openaire, "openaire", "OpenAIRE Graph", "OpenAIRE Graph",
         "https://graph.openaire.eu/docs/apis/graph-api/", Category::Aggregator),
    opt_in(live(search_google, "google", "Google Dataset Search", "results page data",
                "https://datasetsearch.research.google.com/help", Category::Aggregator),
           google_opt_in),
    ckan("b2find", "EUDAT B2FIND", {"https://b2find.eudat.eu/api/3/action", "https://b2find.eudat.eu/dataset/", false},
         Category::Aggregator),
    takes_key(live(search_huggingface, "huggingface", "Hugging Face Hub", "Hub API",
                   "https://huggingface.co/docs/hub/api", Category::MachineLearning),
              core::CredentialKey::HfToken),
    never_cached(takes_key(live(search_kaggle, "kaggle", "Kaggle", "Kaggle API", "https://www.kaggle.com/docs/api",
                                Category::MachineLearning),
                           core::CredentialKey::KaggleApiToken)),
    listed(list_openml, "openml", "OpenML", "OpenML REST, listed", "https://www.openml.org/apis",
           Category::MachineLearning),
    listed(list_uci, "uci", "UCI Machine Learning Repository", "list endpoint",
           "https://github.com/uci-ml-repo/ucimlrepo", Category::MachineLearning),
    requires_key(live(search_roboflow, "roboflow", "Roboflow Universe", "Universe API",
                      "https://docs.roboflow.com/api-reference", Category::MachineLearning),
                 core::CredentialKey::RoboflowApiKey),
    live(search_modelscope, "modelscope", "ModelScope", "site API", "https://modelscope.cn/docs",
         Category::MachineLearning),
    listed(list_aws, "aws", "Registry of Open Data on AWS", "registry page",
           "https://github.com/awslabs/open-data-registry", Category::MachineLearning),
    listed(list_tfds, "tfds", "TensorFlow Datasets", "catalog page",
           "https://www.tensorflow.org/datasets/catalog/overview", Category::MachineLearning),
    takes_key(live(search_github, "github", "GitHub (topic:dataset)", "GitHub search",
                   "https://docs.github.com/en/rest/search/search#search-repositories", Category::Code),
              core::CredentialKey::GithubToken),
    live(search_zenodo, "zenodo", "Zenodo", "InvenioRDM", "https://developers.zenodo.org/", Category::Research),
    live(search_figshare, "figshare", "Figshare", "Figshare", "https://docs.figshare.com/", Category::Research),
    dataverse("harvard-dataverse", "Harvard Dataverse", "https://dataverse.harvard.edu"),
    dataverse("borealis", "Borealis (Canada)", "https://borealisdata.ca"),
    dataverse("recherche-data-gouv", "Recherche Data Gouv (France)", "https://entrepot.recherche.data.gouv.fr"),
    dataverse("dataverse-nl", "DataverseNL", "https://dataverse.nl"),
    dataverse("dataverse-no", "DataverseNO", "https://dataverse.no"),
    live(search_osf, "osf", "OSF (via SHARE)", "SHARE trove", "https://share.osf.io/trove/docs", Category::Research),
    opt_in(live(search_mendeley, "mendeley", "Mendeley Data", "site search API", "https://data.mendeley.com/api/docs",
                Category::Research),
           mendeley_opt_in),
    live(search_europa, "europa", "data.europa.eu", "DCAT-AP (piveau)", "https://data.europa.eu/api/hub/search/",
         Category::Government),
    takes_key(live(search_datagov, "datagov", "data.gov", "data.gov Catalog API",
                   "https://open.gsa.gov/api/datadotgov/", Category::Government),
              core::CredentialKey::DatagovApiKey),
    ckan("data-gov-uk", "data.gov.uk",
         {"https://ckan.publishing.service.gov.uk/api/action", "https://www.data.gov.uk/dataset/", false},
         Category::Government),
    ckan("open-canada", "Open Government Canada",
         {"https://open.canada.ca/data/api/action", "https://open.canada.ca/data/en/dataset/", true},
         Category::Government),
    ckan("data-gov-au", "data.gov.au",
         {"https://data.gov.au/data/api/3/action", "https://data.gov.au/data/dataset/", false}, Category::Government),
    ckan("govdata", "GovData (Germany)",
         {"https://ckan.govdata.de/api/3/action", "https://www.govdata.de/suche/daten/", false}, Category::Government),
    ckan("hdx", "Humanitarian Data Exchange",
         {"https://data.humdata.org/api/3/action", "https://data.humdata.org/dataset/", false}, Category::Government,
         "https://data.humdata.org/api/3/action/help_show?name=package_search"),
    socrata("socrata", "Socrata portals (US)", "https://api.us.socrata.com"),
    socrata("socrata-eu", "Socrata portals (EU)", "https://api.eu.socrata.com"),
    live(search_opendatasoft, "opendatasoft", "OpenDataSoft hub", "OpenDataSoft Explore",
         "https://help.opendatasoft.com/apis/ods-explore-v2/", Category::Government),
    live(search_arcgis, "arcgis", "ArcGIS Hub", "OGC API Records", "https://hub.arcgis.com/api/search/v1",
         Category::Government),

    live(search_dbnomics, "dbnomics", "DBnomics", "DBnomics", "https://api.db.nomics.world/v22/apidocs",
         Category::Economics),
    listed(list_worldbank, "worldbank", "World Bank indicators", "World Bank API, listed",
           "https://datahelpdesk.worldbank.org/knowledgebase/articles/889392-about-the-indicators-api-documentation",
           Category::Economics),
    nada("worldbank-microdata", "World Bank Microdata Library", "https://microdata.worldbank.org/index.php",
         Category::Economics),
    nada("ihsn", "IHSN survey catalog", "https://catalog.ihsn.org/index.php", Category::Statistics),
    nada("fao-microdata", "FAO Microdata", "https://microdata.fao.org/index.php", Category::Statistics),
    nada("unhcr-microdata", "UNHCR Microdata Library", "https://microdata.unhcr.org/index.php", Category::Statistics),
    sdmx("imf", "IMF", "https://portal.api.imf.org/", Category::Economics,
         {"https://api.imf.org/external/sdmx/2.1/dataflow", "International Monetary Fund", imf_page_url}),
    sdmx("oecd", "OECD", "https://www.oecd.org/en/data/insights/data-explainers/2024/09/api.html", Category::Economics,
         {"https://sdmx.oecd.org/public/rest/dataflow/all", "OECD", oecd_page_url}),
    sdmx("ecb", "European Central Bank", "https://data.ecb.europa.eu/help/api/overview", Category::Finance,
         {"https://data-api.ecb.europa.eu/service/dataflow", "European Central Bank", ecb_page_url}),
    listed(list_eurostat, "eurostat", "Eurostat", "Eurostat table of contents",
           "https://ec.europa.eu/eurostat/web/user-guides/data-browser/api-data-access/api-detailed-guidelines/"
           "catalogue-api",
           Category::Statistics),
    sdmx("bis", "Bank for International Settlements", "https://stats.bis.org/api-doc/v2/", Category::Finance,
         {"https://stats.bis.org/api/v2/structure/dataflow", "Bank for International Settlements", bis_page_url}),
    sdmx("ilo", "ILOSTAT", "https://ilostat.ilo.org/resources/sdmx-tools/", Category::Economics,
         {"https://sdmx.ilo.org/rest/dataflow", "International Labour Organization", ilo_page_url}),
    sdmx("undata", "UNdata", "https://data.un.org/Host.aspx?Content=API", Category::Statistics,
         {"https://data.un.org/ws/rest/dataflow", "United Nations Statistics Division", undata_page_url}),
    requires_key(live(search_datacommons, "datacommons", "Data Commons", "Data Commons REST v2",
                      "https://docs.datacommons.org/api/rest/v2/", Category::Statistics),
                 core::CredentialKey::DatacommonsApiKey),
    live(search_owid, "owid", "Our World in Data", "Search API", "https://docs.owid.io/projects/etl/api/",
         Category::Statistics),
    with_notice(requires_key(live(search_fred, "fred", "FRED", "FRED API", "https://fred.stlouisfed.org/docs/api/fred/",
                                  Category::Finance),
                             core::CredentialKey::FredApiKey),
                fred_notice),
    sdmx("bundesbank", "Deutsche Bundesbank",
         "https://www.bundesbank.de/en/statistics/time-series-databases/help-for-sdmx-web-service", Category::Finance,
         {"https://api.statistiken.bundesbank.de/rest/metadata/dataflow/BBK", "Deutsche Bundesbank",
          bundesbank_page_url}),

    listed(list_fiscal_data, "fiscal-data", "U.S. Treasury Fiscal Data", "Fiscal Data API, listed",
           "https://fiscaldata.treasury.gov/api-documentation/", Category::Finance),
    with_notice(listed(list_census, "census", "U.S. Census Bureau API", "DCAT data.json, listed",
                       "https://www.census.gov/data/developers/updates/new-discovery-tool.html", Category::Statistics),
                census_notice),
    listed(list_who, "who", "WHO Global Health Observatory", "OData, listed",
           "https://www.who.int/data/gho/info/gho-odata-api", Category::Statistics),
    live(search_cmr, "cmr", "NASA Earthdata (CMR)", "CMR search",
         "https://cmr.earthdata.nasa.gov/search/site/docs/search/api.html", Category::Geospatial),
    stac("planetary-computer", "Microsoft Planetary Computer",
         "https://planetarycomputer.microsoft.com/docs/reference/stac/",
         {"https://planetarycomputer.microsoft.com/api/stac/v1/collections", "Microsoft Planetary Computer",
          "https://planetarycomputer.microsoft.com/dataset/"}),
    stac("earth-search", "Earth Search (AWS)", "https://element84.com/earth-search/",
         {"https://earth-search.aws.element84.com/v1/collections", "Element 84", std::nullopt}),
    stac("copernicus-dataspace", "Copernicus Data Space",
         "https://documentation.dataspace.copernicus.eu/APIs/STAC.html",
         {"https://stac.dataspace.copernicus.eu/v1/collections", "Copernicus Data Space Ecosystem",
          "https://browser.stac.dataspace.copernicus.eu/collections/"}),
    stac("copernicus-cds", "Copernicus Climate Data Store", "https://cds.climate.copernicus.eu/how-to-api",
         {"https://cds.climate.copernicus.eu/api/catalogue/v1/collections", "Copernicus Climate Change Service",
          "https://cds.climate.copernicus.eu/datasets/"}),
    listed(list_earth_engine, "earth-engine", "Google Earth Engine catalog", "catalog page", earth_engine_catalog_page,
           Category::Geospatial),
    live(search_ncei, "ncei", "NOAA NCEI", "NCEI Search Service",
         "https://www.ncei.noaa.gov/support/access-search-service-api-user-documentation", Category::Geospatial),
    live(search_pangaea, "pangaea", "PANGAEA", "PANGAEA search", "https://wiki.pangaea.de/wiki/PANGAEA_search",
         Category::Geospatial),
    live(search_gbif, "gbif", "GBIF", "GBIF registry", "https://techdocs.gbif.org/en/openapi/v1/registry",
         Category::Ecology),
    live(search_dataone, "dataone", "DataONE", "DataONE Solr",
         "https://dataoneorg.github.io/api-documentation/apis/CN_APIs.html#CNRead.search", Category::Ecology),

    takes_key(live(search_geo, "geo", "NCBI GEO", "E-utilities", "https://www.ncbi.nlm.nih.gov/books/NBK25501/",
                   Category::LifeSciences),
              core::CredentialKey::NcbiApiKey),
    ebi_search("arrayexpress", "ArrayExpress (EBI)",
               {"biostudies-arrayexpress", "https://www.ebi.ac.uk/biostudies/arrayexpress/studies/"}),
    ebi_search("biostudies", "BioStudies (EBI)", {"biostudies-other", "https://www.ebi.ac.uk/biostudies/studies/"}),
    live(search_omicsdi, "omicsdi", "OmicsDI", "OmicsDI", "https://www.omicsdi.org/ws/", Category::LifeSciences),
    listed(list_cellxgene, "cellxgene", "CZ CELLxGENE", "Curation API, listed",
           "https://api.cellxgene.cziscience.com/curation/ui/", Category::LifeSciences),
    live(search_synapse, "synapse", "Synapse", "Synapse REST", "https://rest-docs.synapse.org/rest/",
         Category::LifeSciences),
    listed(list_openneuro, "openneuro", "OpenNeuro", "GraphQL, listed", "https://docs.openneuro.org/api.html",
           Category::Neuroscience),
    live(search_dandi, "dandi", "DANDI Archive", "DANDI REST", "https://api.dandiarchive.org/swagger/",
         Category::Neuroscience),
    listed(list_physionet, "physionet", "PhysioNet", "project list", "https://physionet.org/about/",
           Category::Neuroscience),
    live(search_cern, "cern", "CERN Open Data", "Invenio", "https://github.com/cernopendata/opendata.cern.ch",
         Category::Physics),
    listed(list_materials_project, "materials-project", "Materials Project (MPContribs)", "MPContribs, listed",
           "https://contribs-api.materialsproject.org/", Category::Physics),
    listed(list_nomad, "nomad", "NOMAD", "NOMAD API, listed", "https://nomad-lab.eu/prod/v1/api/v1/extensions/docs",
           Category::Physics),
    live(search_cessda, "cessda", "CESSDA Data Catalogue", "CESSDA", "https://datacatalogue.cessda.eu/api/",
         Category::SocialScience),
};

}  // namespace

// The page functions fill the ids in as they are: SDMX ids are restricted to URL-safe characters.

std::optional<std::string> bundesbank_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // Each page function returns an optional, so all of them share one signature with the two below
  // that sometimes return none. Here both ids become the last two path segments, agency first:
  // agency "BBK" and flow "X" end in "dataflow/BBK/X".
  return fmt::format("https://api.statistiken.bundesbank.de/rest/metadata/dataflow/{}/{}", agency_id, dataflow_id);
}

std::optional<std::string> undata_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // Same two-segment pattern as above, agency first, under this service's dataflow path.
  return fmt::format("https://data.un.org/ws/rest/dataflow/{}/{}", agency_id, dataflow_id);
}

std::optional<std::string> ilo_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // Same agency-then-flow path pattern; only the service root differs.
  return fmt::format("https://sdmx.ilo.org/rest/dataflow/{}/{}", agency_id, dataflow_id);
}

std::optional<std::string> bis_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // Same pattern again, on the structure path of this service's second API version.
  return fmt::format("https://stats.bis.org/api/v2/structure/dataflow/{}/{}", agency_id, dataflow_id);
}

// The data portal has no pages for the dissemination agency's own flows.
std::optional<std::string> ecb_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // Exact, case-sensitive match. Any other agency gets a page.
  if (agency_id == "ECB.DISS") return std::nullopt;
  // Only the dataflow id goes into the link, so flows of different agencies that share an id get
  // the same page.
  return fmt::format("https://data.ecb.europa.eu/data/datasets/{}/data-information", dataflow_id);
}

std::optional<std::string> oecd_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // The dataflow id comes before the agency id in the query string, the reverse of the argument
  // order.
  return fmt::format("https://data-explorer.oecd.org/vis?df[ds]=dsDisseminateFinalDMZ&df[id]={}&df[ag]={}", dataflow_id,
                     agency_id);
}

// Vintage snapshots and two umbrella flows have no page of their own on the data portal.
std::optional<std::string> imf_page_url(std::string_view agency_id, std::string_view dataflow_id) {
  // The suffix test catches any id ending in _VINTAGE; the other two ids are excluded only by
  // exact match. Example: "GDP_VINTAGE" gets no page, while "GDP" gets one.
  if (dataflow_id.ends_with("_VINTAGE") || dataflow_id == "NA_MAIN" || dataflow_id == "SDG") return std::nullopt;
  // Agency and dataflow ids are joined by a colon in the last path segment.
  return fmt::format("https://data.imf.org/en/datasets/{}:{}", agency_id, dataflow_id);
}

// A view over the static array, in table order, valid for the life of the program; nothing is
// copied.
std::span<const SourceSpec> source_registry() { return registry; }

// Linear scan that returns the first row whose id matches exactly. An unknown id gives nullptr. A
// returned pointer points into the static table and stays valid for the life of the program.
const SourceSpec* find_source(std::string_view id) {
  const auto it = std::find_if(registry.begin(), registry.end(), [&](const SourceSpec& row) { return row.id == id; });
  return it == registry.end() ? nullptr : &*it;
}

}  // namespace quorvane::sources
