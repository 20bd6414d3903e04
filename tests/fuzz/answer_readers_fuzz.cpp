// The JSON answer readers of the adapters and the families: any JSON value gives records that pass
// the builder, or a failure; never a crash.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_lookup.h"
#include "fuzz_check.h"
#include "sources/arcgis.h"
#include "sources/cellxgene.h"
#include "sources/census.h"
#include "sources/cern.h"
#include "sources/cessda.h"
#include "sources/ckan.h"
#include "sources/cmr.h"
#include "sources/dandi.h"
#include "sources/datacite.h"
#include "sources/datacommons.h"
#include "sources/datagov.h"
#include "sources/dataone.h"
#include "sources/dataverse.h"
#include "sources/dbnomics.h"
#include "sources/ebi_search.h"
#include "sources/europa.h"
#include "sources/figshare.h"
#include "sources/fiscal_data.h"
#include "sources/fred.h"
#include "sources/gbif.h"
#include "sources/geo.h"
#include "sources/github.h"
#include "sources/huggingface.h"
#include "sources/kaggle.h"
#include "sources/materials_project.h"
#include "sources/mendeley.h"
#include "sources/modelscope.h"
#include "sources/nada.h"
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
#include "sources/registry.h"
#include "sources/roboflow.h"
#include "sources/socrata.h"
#include "sources/stac.h"
#include "sources/synapse.h"
#include "sources/uci.h"
#include "sources/who.h"
#include "sources/worldbank.h"
#include "sources/zenodo.h"

namespace {

using namespace quorvane;
using nlohmann::json;

// Readers of one answer of a search, given how many records are wanted.
using LimitedReader = sources::SourceAnswer (*)(const json&, std::uint64_t);
// Every search reader with the (answer, limit) signature; each is called with the same parsed
// input and limit.
constexpr LimitedReader limited_readers[] = {
    sources::read_arcgis_answer,       sources::read_cern_page,       sources::read_cessda_answer,
    sources::read_cmr_answer,          sources::read_dandi_answer,    sources::read_datacite_page,
    sources::read_datacommons_answer,  sources::read_datagov_answer,  sources::read_dataone_answer,
    sources::read_dataverse_answer,    sources::read_dbnomics_answer, sources::read_europa_answer,
    sources::read_figshare_answer,     sources::read_fred_answer,     sources::read_gbif_answer,
    sources::read_github_answer,       sources::read_mendeley_answer, sources::read_modelscope_answer,
    sources::read_ncei_answer,         sources::read_omicsdi_answer,  sources::read_openaire_answer,
    sources::read_opendatasoft_answer, sources::read_osf_answer,      sources::read_owid_answer,
    sources::read_pangaea_answer,      sources::read_roboflow_page,   sources::read_socrata_answer,
    sources::read_synapse_answer,      sources::read_zenodo_page,
};

// Readers of a whole downloaded catalogue.
using CatalogReader = sources::SourceAnswer (*)(const json&);
// Readers of a whole catalogue take no limit.
constexpr CatalogReader catalog_readers[] = {
    sources::read_cellxgene_catalog,   sources::read_census_catalog,
    sources::read_fiscal_data_catalog, sources::read_materials_project_catalog,
    sources::read_openml_catalog,      sources::read_physionet_catalog,
    sources::read_uci_catalog,         sources::read_who_catalog,
    sources::read_worldbank_catalog,
};

// Every record returned must pass require_finished.
void check(const std::vector<core::Dataset>& records) {
  for (const auto& dataset : records) fuzz::require_finished(dataset);
}

template <typename Result>
void check(const Result& answer) {
  if (!answer) return;
  if constexpr (requires { answer.value().records; }) {
    check(answer.value().records);
  } else {
    check(answer.value());
  }
}

// The ids the summaries are read for: those the answer reads as a search's ids, else those it lists
// itself, so that one input reaches both steps.
std::vector<std::string> geo_ids(const json& answer) {
  // A successful read_geo_ids gives the ids; otherwise the strings under /result/uids are taken,
  // non-strings skipped, and any other shape gives no ids, so read_geo_summaries still runs.
  if (auto ids = sources::read_geo_ids(answer)) return std::move(ids).value();
  std::vector<std::string> ids;
  if (const json* uids = core::json_at(answer, "/result/uids"); uids != nullptr && uids->is_array()) {
    for (const json& uid : *uids) {
      if (uid.is_string()) ids.push_back(uid.get<std::string>());
    }
  }
  return ids;
}

void check_stac(const json& answer, const sources::StacConfig& config) {
  const json* collections = core::json_at(answer, "/collections");
  if (collections == nullptr || !collections->is_array()) return;
  // The scan holds pointers into answer and config, both of which outlive the loop; get_ref cannot
  // throw since the array was checked just above.
  sources::StacCollections scan{&collections->get_ref<const json::array_t&>(), &config};
  while (auto record = sources::read_stac_collection(scan)) fuzz::require_finished(*record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no limit byte.
  if (size == 0) return 0;
  // The first byte is the limit a reader is given.
  const std::uint64_t limit = data[0] % 40;
  // The limit is data[0] % 40, so a first byte of 85 gives 5; the remaining bytes are the JSON
  // text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Parsed with exceptions off; text that is not JSON is discarded and no reader runs.
  const json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;

  for (const LimitedReader read : limited_readers) check(read(answer, limit));
  for (const CatalogReader read : catalog_readers) check(read(answer));
  // The Hugging Face page reader also needs a query, here a fixed one.
  check(sources::read_huggingface_page(answer, sources::huggingface_query("ocean heat"), limit));
  check(sources::read_kaggle_page(answer, limit));
  check(sources::read_openneuro_page(answer));
  // The nomad page is checked through its records member directly.
  check(sources::read_nomad_page(answer).records);
  check(sources::read_geo_summaries(answer, geo_ids(answer), limit));
  // Each registry source of the CKAN, NADA, EBI search or STAC kind runs its family reader with
  // that source's own config or base URL, so one input meets each configuration of those families
  // in the registry.
  for (const auto& spec : sources::source_registry()) {
    if (const auto* ckan = std::get_if<sources::kind::Ckan>(&spec.kind)) {
      check(sources::read_ckan_answer(answer, ckan->config, limit));
    } else if (const auto* nada = std::get_if<sources::kind::Nada>(&spec.kind)) {
      check(sources::read_nada_answer(answer, nada->base_url, limit));
    } else if (const auto* ebi = std::get_if<sources::kind::EbiSearch>(&spec.kind)) {
      check(sources::read_ebi_answer(answer, ebi->config, limit));
    } else if (const auto* stac = std::get_if<sources::kind::Stac>(&spec.kind)) {
      check_stac(answer, stac->config);
    }
  }
  return 0;
}
