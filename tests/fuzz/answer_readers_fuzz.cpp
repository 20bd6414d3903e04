// The JSON answer readers of the adapters and the families: any JSON value gives records that pass
// the builder, or a failure; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sources/ckan.h"
#include "sources/dataverse.h"
#include "sources/ebi_search.h"
#include "sources/nada.h"
#include "sources/socrata.h"
#include "fuzz_check.h"
#include "sources/datacite.h"
#include "sources/github.h"
#include "sources/huggingface.h"
#include "sources/openaire.h"
#include "sources/registry.h"
#include "sources/zenodo.h"

namespace {

using namespace quorvane;

void check(const sources::SourceAnswer& answer) {
  if (!answer) return;
  for (const auto& dataset : answer.value()) fuzz::require_finished(dataset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte is the limit a reader is given.
  const std::uint64_t limit = data[0] % 40;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;

  check(sources::read_datacite_page(answer, limit));
  check(sources::read_github_answer(answer, limit));
  check(sources::read_openaire_answer(answer, limit));
  check(sources::read_zenodo_page(answer, limit));
  auto hub = sources::read_huggingface_page(answer, sources::huggingface_query("ocean heat"), limit);
  if (hub) {
    for (const auto& dataset : hub.value().records) fuzz::require_finished(dataset);
  }
  check(sources::read_dataverse_answer(answer, limit));
  check(sources::read_socrata_answer(answer, limit));
  for (const auto& spec : sources::source_registry()) {
    if (const auto* ckan = std::get_if<sources::kind::Ckan>(&spec.kind)) {
      check(sources::read_ckan_answer(answer, ckan->config, limit));
    } else if (const auto* nada = std::get_if<sources::kind::Nada>(&spec.kind)) {
      check(sources::read_nada_answer(answer, nada->base_url, limit));
    } else if (const auto* ebi = std::get_if<sources::kind::EbiSearch>(&spec.kind)) {
      check(sources::read_ebi_answer(answer, ebi->config, limit));
    }
  }
  return 0;
}
