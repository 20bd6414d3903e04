/*
 * Searches Synapse in up to two POST passes, datasets then projects, each asking only for what the
 * limit still leaves. Each pass builds its body with synapse_body, sends it through the given
 * exchange and reads the hits with read_synapse_answer, dating each by synapse_date;
 * search_synapse uses core::get_json as the exchange.
 */
#include "sources/synapse.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/markdown.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// Larger values cannot be seconds of any date the service holds: they are milliseconds.
constexpr std::uint64_t largest_seconds = 100'000'000'000;
// 10000-01-01T00:00:00Z: from here on a year no longer has four digits.
constexpr std::uint64_t first_five_digit_year = 253'402'300'800;

// The order of the passes: projects are asked for only while the dataset pass leaves the limit
// unfilled.
constexpr std::string_view node_types[] = {"dataset", "project"};

}  // namespace

json synapse_body(std::string_view query, std::string_view node_type, std::uint64_t wanted) {
  json words = json::array();
  for (const std::string_view word : core::split_words(query)) words.emplace_back(word);
  return {{"booleanQuery", json::array({{{"key", "node_type"}, {"value", std::string(node_type)}}})},
          {"queryTerm", std::move(words)},
          {"size", wanted}};
}

core::FetchRequest synapse_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                   std::string_view node_type, std::uint64_t wanted) {
  auto request = live_request(std::move(agent), std::string(synapse_search_endpoint));
  request.method = core::Method::Post;
  request.body = synapse_body(query, node_type, wanted);
  return request;
}

std::optional<std::string> synapse_date(std::uint64_t time) {
  // Example: 1'700'000'000'000 is above largest_seconds, so it is read as milliseconds and becomes
  // 1'700'000'000 seconds; 1'700'000'000 itself stays as seconds.
  const std::uint64_t seconds = time > largest_seconds ? time / 1000 : time;
  // Stopping here keeps every year within the four digits the {:04} field writes, and keeps the
  // value far inside int64_t for the cast below.
  if (seconds >= first_five_digit_year) return std::nullopt;
  const std::chrono::sys_seconds at{std::chrono::seconds{static_cast<std::int64_t>(seconds)}};
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(at)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::optional<core::Dataset> synapse_hit_to_dataset(const json& hit) {
  const auto title = core::json_text_at(hit, "/name");
  // A hit needs both a name and an id; without either it makes no record and map_items reads on.
  if (!title) return std::nullopt;
  const auto id = core::json_text_at(hit, "/id");
  if (!id) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/Synapse:{}", synapse_page_host, *id));
  if (const auto description = core::json_text_at(hit, "/description")) {
    dataset = core::set_description(std::move(dataset), core::markdown_to_text(*description));
  }
  if (const auto modified = core::json_u64(hit, "/modified_on")) dataset.updated = synapse_date(*modified);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_synapse_answer(const json& answer, std::uint64_t wanted) {
  // An object with "found" but no "hits" is a valid empty answer; a non-object, or an object with
  // neither member, is a Shape failure.
  if (!answer.is_object() || (!answer.contains("hits") && !answer.contains("found"))) {
    return core::fail(core::FailureKind::shape("no hits"));
  }
  const auto hits = answer.find("hits");
  if (hits == answer.end()) return std::vector<core::Dataset>{};
  return map_items(*hits, wanted, synapse_hit_to_dataset);
}

SourceAnswer search_synapse_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                 std::string_view query, std::uint64_t limit) {
  std::vector<core::Dataset> records;
  for (std::string_view node_type : node_types) {
    // A zero limit sends no request. Example: limit 10 and four datasets found, so the project
    // pass asks for 6.
    if (records.size() >= limit) break;
    const std::uint64_t wanted = limit - records.size();
    auto pass = ask_json_with(exchange, synapse_request(agent, query, node_type, wanted), read_synapse_answer, wanted);
    // A failed pass fails the whole search; records of an earlier pass are dropped with it.
    if (!pass) return pass;
    for (auto& record : *pass) records.push_back(std::move(record));
  }
  return records;
}

SourceAnswer search_synapse(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_synapse_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
