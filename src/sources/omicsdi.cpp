/*
 * Searches OmicsDI and maps its datasets into records whose publisher is the repository each
 * dataset comes from. The query excludes biostudies-literature entries, and the page size is the
 * limit held to 1 through 100. Each item needs a source, an id and a title, and the source and id
 * also build its link. Repository keys become display names through a fixed table matched without
 * regard to ASCII case; an unknown key is shown with its underscores turned into spaces.
 */
#include "sources/omicsdi.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

struct Repository {
  std::string_view key;
  std::string_view name;
};

// Each entry pairs a repository key, as it appears in an item's source, with the name shown as
// publisher; the lookup scans the whole table in order.
constexpr std::array<Repository, 29> repositories = {{
    {"atlas-experiments", "Expression Atlas"},
    {"bioimages", "BioImages"},
    {"biomodels", "BioModels"},
    {"biostudies-arrayexpress", "ArrayExpress"},
    {"biostudies-literature", "BioStudies literature"},
    {"biostudies-other", "BioStudies"},
    {"cellcollective", "Cell Collective"},
    {"dbgap", "dbGaP"},
    {"ecrin-mdr-crc", "ECRIN MDR"},
    {"ega", "EGA"},
    {"eva", "EVA"},
    {"fairdomhub", "FAIRDOMHub"},
    {"geo", "GEO"},
    {"gnps", "GNPS"},
    {"gpmdb", "GPMDB"},
    {"iprox", "iProX"},
    {"jpost", "jPOST"},
    {"lincs", "LINCS"},
    {"massive", "MassIVE"},
    {"metabolights_dataset", "MetaboLights"},
    {"metabolomics_workbench", "Metabolomics Workbench"},
    {"ncbi", "NCBI"},
    {"node", "NODE"},
    {"panorama", "Panorama"},
    {"paxdb", "PaxDb"},
    {"peptide_atlas", "PeptideAtlas"},
    {"physiome", "Physiome Model Repository"},
    {"pride", "PRIDE"},
    {"project", "ENA"},
}};

}  // namespace

core::FetchRequest omicsdi_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                   std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/ws/dataset/search", omicsdi_host));
  request =
      add_query_owned(std::move(request), "query", fmt::format("{} NOT repository:\"biostudies-literature\"", query));
  // A limit of 0 asks for one dataset and a limit of 250 asks for 100; read_omicsdi_answer still
  // caps the mapped items at the limit as given.
  return core::add_query_int(std::move(request), "size", std::clamp<std::uint64_t>(limit, 1, 100));
}

std::string omicsdi_repository_name(std::string_view source) {
  for (const Repository& repository : repositories) {
    // Example: the source "GEO" matches the key "geo" and gives "GEO", while "my_repo" is not in
    // the table and gives "my repo".
    if (core::equal_ignoring_ascii_case(repository.key, source)) return std::string(repository.name);
  }
  std::string name(source);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::optional<core::Dataset> omicsdi_item_to_dataset(const json& item) {
  const auto source = core::json_text_at(item, "/source");
  const auto id = core::json_text_at(item, "/id");
  // An item lacking a source or an id has no link and is dropped before its title is looked at.
  if (!source || !id) return std::nullopt;
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/dataset/{}/{}", omicsdi_host, *source, *id));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  dataset.publisher = omicsdi_repository_name(*source);
  dataset.updated = core::normalize_date(core::json_text_at(item, "/publicationDate"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_omicsdi_answer(const json& answer, std::uint64_t limit) {
  // A missing datasets key fails the answer with a shape failure; whatever the key holds is left
  // to map_items.
  if (!answer.is_object() || !answer.contains("datasets")) {
    return core::fail(core::FailureKind::shape("no datasets array"));
  }
  return map_items(answer["datasets"], limit, omicsdi_item_to_dataset);
}

SourceAnswer search_omicsdi(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(omicsdi_request(context.agent, query, limit), read_omicsdi_answer, limit);
}

}  // namespace quorvane::sources
