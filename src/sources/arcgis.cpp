/*
 * Searches ArcGIS Hub's dataset collection. arcgis_request builds the live query with q and limit,
 * search_arcgis sends it through ask_json, and read_arcgis_answer maps at most limit elements of
 * the answer's features array through arcgis_item_to_dataset. Features without a properties
 * object, an id or a title are skipped. Modified times become dates through arcgis_date, which
 * uses the day-count conversion kept in this file.
 */
#include "sources/arcgis.h"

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

namespace {

// Larger values are milliseconds: as seconds they would lie past the year 5000.
constexpr std::uint64_t largest_seconds = 100'000'000'000;
// 9999-12-31T23:59:59Z.
constexpr std::uint64_t last_four_digit_second = 253'402'300'799;

// The proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's civil_from_days).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  // Moves the epoch from 1970-01-01 to 0000-03-01, so each counted year ends with February and the
  // leap day falls last; 146097 days make one 400-year era. Trace for day 0: 719468 gives era 4
  // and day_of_era 135080, year_of_era 369, day_of_year 306, shifted_month 10, day 1, month 1,
  // year 369 + 1600 + 1 = 1970.
  days += 719468;
  // Truncating division gives the right era only for a non-negative count, which every call in
  // this file passes.
  const std::int64_t era = days / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Subtracting the four-year leap days and adding back the century ones gives the year within the
  // era, 0 to 399.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0 to 11; 153 days span each run of five months.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February belong to the next civil year, since the counted year began in March.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

core::FetchRequest arcgis_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request =
      live_request(std::move(agent), fmt::format("{}/api/search/v1/collections/dataset/items", arcgis_hub_host));
  request = core::add_query(std::move(request), "q", query);
  return core::add_query_int(std::move(request), "limit", limit);
}

std::optional<std::string> arcgis_date(std::uint64_t unix_time) {
  // The size tells the units apart: 1700000000000 is past 100000000000, so it is read as
  // milliseconds and becomes 1700000000 seconds.
  const std::uint64_t seconds = unix_time <= largest_seconds ? unix_time : unix_time / 1000;
  if (seconds > last_four_digit_second) return std::nullopt;
  // Dividing by 86400 drops the time of day, giving whole UTC days since 1970.
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<core::Dataset> arcgis_item_to_dataset(const json& feature) {
  if (!feature.is_object()) return std::nullopt;
  const auto member = feature.find("properties");
  if (member == feature.end()) return std::nullopt;
  const json& properties = *member;
  const auto id = core::json_text_at(properties, "/id");
  if (!id) return std::nullopt;
  const auto title = core::json_text_at(properties, "/title");
  if (!title) return std::nullopt;
  // The record's address is the hub's dataset page for the item's id.
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/datasets/{}", arcgis_hub_host, *id));
  auto description = core::json_text_at(properties, "/description");
  // The snippet stands in when there is no description.
  if (!description) description = core::json_text_at(properties, "/snippet");
  dataset = core::set_description(std::move(dataset), std::move(description));
  dataset.publisher = core::json_text_at(properties, "/source");
  // The owner stands in when there is no source.
  if (!dataset.publisher) dataset.publisher = core::json_text_at(properties, "/owner");
  dataset.license = core::json_text_at(properties, "/license");
  // The hub's placeholder values "none" and "custom" name no license, so they are dropped.
  if (dataset.license == "none" || dataset.license == "custom") dataset.license.reset();
  // updated stays unset when no modified number is read or when arcgis_date rejects it.
  if (const auto modified = core::json_u64(properties, "/modified")) dataset.updated = arcgis_date(*modified);
  dataset.size_bytes = core::json_u64(properties, "/size");
  dataset.popularity = core::json_u64(properties, "/numViews");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_arcgis_answer(const json& answer, std::uint64_t limit) {
  // An answer without a features array fails with the "no features array" message.
  const auto features = find_items(answer, "/features", "no features array");
  if (!features) return core::fail(features.error());
  return map_items(*features.value(), limit, arcgis_item_to_dataset);
}

SourceAnswer search_arcgis(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(arcgis_request(context.agent, query, limit), read_arcgis_answer, limit);
}

}  // namespace quorvane::sources
