/*
 * Searches DBnomics. search_dbnomics sends dbnomics_request through ask_json, and
 * read_dbnomics_answer finds results.docs and maps each element through dbnomics_item_to_dataset.
 */
#include "sources/dbnomics.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

core::FetchRequest dbnomics_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/v22/search", dbnomics_api_host));
  request = core::add_query(std::move(request), "q", query);
  // The limit is sent as given, with no clamping.
  return core::add_query_int(std::move(request), "limit", limit);
}

std::optional<core::Dataset> dbnomics_item_to_dataset(const json& item) {
  const auto provider = core::json_text_at(item, "/provider_code");
  const auto code = core::json_text_at(item, "/code");
  // Provider and dataset code are both required, since together they form the record's page link.
  // A missing name falls back to the code as the title.
  if (!provider || !code) return std::nullopt;
  const auto name = core::json_text_at(item, "/name");
  core::Dataset dataset =
      core::new_dataset(name ? *name : *code, fmt::format("{}/{}/{}", dbnomics_web_host, *provider, *code));
  // A description is clipped as it stands. Without one, a series count builds a summary: 12 series
  // for provider P and dataset D gives "12 series (P/D)". With neither, the record has no
  // description.
  if (const auto description = core::json_text_at(item, "/description")) {
    dataset.description = core::clip_text(*description, core::description_limit);
  } else if (const auto series = core::json_u64(item, "/nb_series")) {
    dataset.description =
        core::clip_text(fmt::format("{} series ({}/{})", *series, *provider, *code), core::description_limit);
  }
  dataset.publisher = core::json_text_at(item, "/provider_name");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/updated_at"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_dbnomics_answer(const json& answer, std::uint64_t limit) {
  const auto docs = find_items(answer, "/results/docs", "no results.docs");
  if (!docs) return core::fail(docs.error());
  return map_items(*docs.value(), limit, dbnomics_item_to_dataset);
}

SourceAnswer search_dbnomics(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(dbnomics_request(context.agent, query, limit), read_dbnomics_answer, limit);
}

}  // namespace quorvane::sources
