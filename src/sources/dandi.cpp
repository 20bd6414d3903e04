/*
 * Searches the DANDI archive for dandisets and turns the results into dataset records.
 * dandi_search_text drops the double quotes from the query and rejoins its words with single
 * spaces, and dandi_query_word quotes each word that holds a colon. dandi_request then asks for
 * non-empty dandisets ordered by descending stars, with 1 to 1000 per page. read_dandi_answer maps
 * the results through dandi_item_to_dataset. For the title, size and date, that converter prefers
 * the most recent published version over the draft.
 */
#include "sources/dandi.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

std::optional<std::string> dandi_query_word(core::Words& words) {
  const auto word = words.next();
  if (!word) return std::nullopt;
  // E.g. species:mouse is sent wrapped in double quotes.
  if (word->find(':') != std::string_view::npos) return fmt::format("\"{}\"", *word);
  return std::string(*word);
}

std::string dandi_search_text(std::string_view query) {
  std::string unquoted(query);
  // Quotes are removed before the split, so the only quotes in the text sent are the ones
  // dandi_query_word adds.
  std::replace(unquoted.begin(), unquoted.end(), '"', ' ');
  core::Words words{unquoted};
  std::string text;
  // E.g. the query "brain" area:v1 becomes brain followed by area:v1 in quotes, with one space
  // between them; an empty query gives an empty text.
  while (const auto word = dandi_query_word(words)) {
    if (!text.empty()) text += ' ';
    text += *word;
  }
  return text;
}

core::FetchRequest dandi_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/dandisets/", dandi_api_host));
  request = add_query_owned(std::move(request), "search", dandi_search_text(query));
  request = core::add_query(std::move(request), "ordering", "-stars");
  request = core::add_query(std::move(request), "empty", "false");
  return core::add_query_int(std::move(request), "page_size", std::clamp<std::uint64_t>(limit, 1, 1000));
}

std::optional<core::Dataset> dandi_item_to_dataset(const json& item) {
  auto title = core::json_text_at(item, "/most_recent_published_version/name");
  if (!title) title = core::json_text_at(item, "/draft_version/name");
  if (!title) return std::nullopt;
  const auto identifier = core::json_text_at(item, "/identifier");
  // A dandiset without an identifier gives no record, even when it has a title.
  if (!identifier) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/dandiset/{}", dandi_page_host, *identifier));
  if (const auto version = core::json_text_at(item, "/most_recent_published_version/version")) {
    // A DOI is built only for a published version, e.g. identifier 000123 and version V give
    // 10.48324/dandi.000123/V.
    dataset.doi = core::extract_doi(fmt::format("{}/dandi.{}/{}", dandi_doi_prefix, *identifier, *version));
  }
  dataset.size_bytes = core::json_u64(item, "/most_recent_published_version/size");
  // Only an absent published size falls back to the draft size; a published size of 0 is kept,
  // because the test is on the optional and not on its value.
  if (!dataset.size_bytes) dataset.size_bytes = core::json_u64(item, "/draft_version/size");
  dataset.popularity = core::json_u64(item, "/star_count");
  auto modified = core::json_text_at(item, "/most_recent_published_version/modified");
  if (!modified) modified = core::json_text_at(item, "/draft_version/modified");
  // The date falls back from the published version to the draft, then to the dandiset's own
  // modified member.
  if (!modified) modified = core::json_text_at(item, "/modified");
  dataset.updated = core::normalize_date(modified);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_dandi_answer(const json& answer, std::uint64_t limit) {
  if (!answer.is_object() || !answer.contains("results"))
    return core::fail(core::FailureKind::shape("no results array"));
  return map_items(answer["results"], limit, dandi_item_to_dataset);
}

SourceAnswer search_dandi(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(dandi_request(context.agent, query, limit), read_dandi_answer, limit);
}

}  // namespace quorvane::sources
