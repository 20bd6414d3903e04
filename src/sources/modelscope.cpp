/*
 * Searches ModelScope's dataset API for a single page and maps its Data list into dataset records.
 * The page size is the limit held to 1 through 100. Each item needs a namespace and a name, which
 * together form its title, its link and its publisher. Update stamps may come in seconds or in
 * milliseconds; modelscope_date tells them apart by size and turns them into a date with a
 * four-digit year.
 */
#include "sources/modelscope.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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

// Above this a stamp counts as milliseconds: as seconds it would lie past the year 5000.
constexpr std::uint64_t largest_seconds = 100'000'000'000;
// The days from the epoch to 9999-12-31: later days have no four-digit year.
constexpr std::uint64_t last_day = 2'932'896;

}  // namespace

core::FetchRequest modelscope_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                      std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/v1/dolphin/datasets", modelscope_host));
  request = core::add_query(std::move(request), "Query", query);
  // A limit of 0 still asks for one record and a limit of 500 asks for 100; read_modelscope_answer
  // still caps the mapped items at the limit as given.
  request = core::add_query_int(std::move(request), "PageSize", std::clamp<std::uint64_t>(limit, 1, 100));
  request = add_query_u32(std::move(request), "PageNumber", 1);
  return request;
}

std::optional<std::string> modelscope_date(std::uint64_t stamp) {
  // Example: 1'700'000'000'000 is above the bound, so it is read as milliseconds, giving
  // 1'700'000'000 seconds and day 19'675.
  const std::uint64_t seconds = stamp > largest_seconds ? stamp / 1000 : stamp;
  const std::uint64_t day = seconds / 86400;
  // Past the last four-digit-year day no date is given, which also keeps the day small enough for
  // the int cast below.
  if (day > last_day) return std::nullopt;
  // Counts whole days from the Unix epoch in the civil calendar, so the time of day is dropped.
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{static_cast<int>(day)}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::optional<core::Dataset> modelscope_item_to_dataset(const json& item) {
  const auto space = core::json_text_at(item, "/Namespace");
  if (!space) return std::nullopt;
  const auto name = core::json_text_at(item, "/Name");
  if (!name) return std::nullopt;
  core::Dataset dataset = core::new_dataset(fmt::format("{}/{}", *space, *name),
                                            fmt::format("{}/datasets/{}/{}", modelscope_host, *space, *name));
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/Description"));
  dataset.publisher = space;
  dataset.license = core::json_text_at(item, "/License");
  if (const auto stamp = core::json_u64(item, "/LastUpdatedTime")) dataset.updated = modelscope_date(*stamp);
  // The site reports 0 for the datasets whose size it never measured.
  if (const auto size = core::json_u64(item, "/StorageSize"); size && *size != 0) dataset.size_bytes = size;
  dataset.popularity = core::json_u64(item, "/Downloads");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_modelscope_answer(const json& answer, std::uint64_t limit) {
  // A missing Data key fails the answer with a shape failure; whatever the key holds is left to
  // map_items.
  if (!answer.is_object() || !answer.contains("Data")) return core::fail(core::FailureKind::shape("no Data array"));
  return map_items(answer["Data"], limit, modelscope_item_to_dataset);
}

SourceAnswer search_modelscope(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(modelscope_request(context.agent, query, limit), read_modelscope_answer, limit);
}

}  // namespace quorvane::sources
