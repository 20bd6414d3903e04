/*
 * Lists the datasets in the Census API's data.json. list_census streams the download, census_list
 * points the read at the /dataset array and makes a missing or empty array fail, and
 * census_item_to_dataset turns each entry into a record. The record's address is the first
 * distribution's accessURL, moved to https and ending in .html. The title gains the vintage year
 * when it does not already contain it.
 */
#include "sources/census.h"

#include <fmt/format.h>

#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// The listing still names its endpoints with http; the documentation pages are served over https.
std::string documentation_page(std::string access_url) {
  constexpr std::string_view plain = "http://";
  constexpr std::string_view secure = "https://";
  for (auto at = access_url.find(plain); at != std::string::npos; at = access_url.find(plain, at + secure.size())) {
    access_url.replace(at, plain.size(), secure);
  }
  return access_url + ".html";
}

}  // namespace

core::FetchRequest census_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/data.json", census_api_host));
}

std::optional<core::Dataset> census_item_to_dataset(const json& item) {
  auto access_url = core::json_text_at(item, "/distribution/0/accessURL");
  auto title = core::json_text_at(item, "/title");
  // Both the first distribution's accessURL and the title are required.
  if (!access_url || !title) return std::nullopt;
  // Each year of a survey is a dataset of its own under the same title.
  if (const auto vintage = core::json_u64(item, "/c_vintage")) {
    const std::string year = std::to_string(*vintage);
    // For title "ACS 5-Year" and c_vintage 2019 this gives "ACS 5-Year (2019)". A title already
    // containing "2019" is kept as it is.
    if (title->find(year) == std::string::npos) title = fmt::format("{} ({})", *title, year);
  }
  core::Dataset dataset = core::new_dataset(*title, documentation_page(std::move(*access_url)));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  // The publisher is fixed; only the license and the modified date come from the entry.
  dataset.publisher = "U.S. Census Bureau";
  dataset.license = core::json_text_at(item, "/license");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/modified"));
  return core::finish_dataset(std::move(dataset));
}

namespace {

// The datasets of data.json; missing, not a list or empty, the answer fails.
constexpr CatalogList census_list{.pointer = "/dataset",
                                  .missing = "no dataset list in data.json",
                                  .empty_fails = true,
                                  .smallest_record = R"({"distribution":[{"accessURL":0}],"title":0})"};

}  // namespace

SourceAnswer read_census_catalog(const json& answer) {
  // Uses the same census_list as the streamed read below, so both reads keep the same rules for a
  // missing or empty list.
  return read_catalog_list(answer, census_list, MappedRecords(census_item_to_dataset));
}

SourceAnswer stream_census_catalog(const StreamedAnswer& answer) {
  return stream_catalog_list(answer, census_list, MappedRecords(census_item_to_dataset));
}

SourceAnswer list_census(const core::SourceContext& context) {
  return stream_census_catalog(streamed_answer(census_request(context.agent)));
}

}  // namespace quorvane::sources
