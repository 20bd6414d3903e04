/*
 * Turns the MPContribs project list into dataset records. One request asks for up to 500 projects
 * and only the five fields the mapping reads. list_materials_project streams that answer through
 * the same list description and item mapping that read_materials_project_catalog applies to a
 * whole parsed answer, so both reads yield the same records. An item becomes a record only when it
 * has a name, which also builds its page link.
 */
#include "sources/materials_project.h"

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

core::FetchRequest materials_project_request(std::shared_ptr<core::HttpAgent> agent) {
  auto request = catalog_request(std::move(agent), fmt::format("{}/projects/", mpcontribs_api_host));
  // Limits the answer to the fields materials_project_item_to_dataset reads.
  request = core::add_query(std::move(request), "_fields", "name,title,long_title,description,license");
  return add_query_u32(std::move(request), "_limit", 500);
}

std::optional<core::Dataset> materials_project_item_to_dataset(const json& item) {
  const auto name = core::json_text_at(item, "/name");
  if (!name) return std::nullopt;
  auto title = core::json_text_at(item, "/title");
  // A missing title falls back to the name, and below a missing long title falls back to the
  // title, so a bare {"name":"x"} still gets the heading "x" and no added text.
  if (!title) title = name;
  auto long_title = core::json_text_at(item, "/long_title");
  if (!long_title) long_title = title;
  core::Dataset dataset = core::new_dataset(*long_title, fmt::format("{}/projects/{}", mpcontribs_page_host, *name));
  // The long title heads the record; the short one, when it says something else, opens the text.
  const bool titles_differ = *long_title != *title;
  std::optional<std::string> description = core::json_text_at(item, "/description");
  // Example: title "Alloys", long title "Alloys of iron" and description "Data." give the text
  // "Alloys. Data."; with no description the text is just "Alloys".
  if (description && titles_differ) {
    description = fmt::format("{}. {}", *title, *description);
  } else if (!description && titles_differ) {
    description = title;
  }
  dataset = core::set_description(std::move(dataset), std::move(description));
  dataset.publisher = "Materials Project";
  // Only the CCA4 code is mapped; any other license value leaves the license unset.
  if (core::json_text_at(item, "/license") == "CCA4") dataset.license = "CC-BY-4.0";
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The projects; anything else there is an empty catalogue.
constexpr CatalogList materials_project_list{.pointer = "/data", .smallest_record = R"({"name":0})"};

}  // namespace

SourceAnswer read_materials_project_catalog(const json& answer) {
  return read_catalog_list(answer, materials_project_list, MappedRecords(materials_project_item_to_dataset));
}

SourceAnswer stream_materials_project_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, materials_project_list, MappedRecords(materials_project_item_to_dataset));
}

SourceAnswer list_materials_project(const core::SourceContext& context) {
  return stream_materials_project_catalog(streamed_answer(materials_project_request(context.agent)));
}

}  // namespace quorvane::sources
