/*
 * Searches one EBI Search domain described by an EbiSearchConfig. ebi_family_search first sends
 * the query as given. Only when the service answers HTTP 400 does it try once more with
 * plain_query, which rebuilds the query from plain_query_words. read_ebi_answer then maps each
 * entry to a record whose link is the config's page followed by the accession.
 */
#include "sources/ebi_search.h"

#include <algorithm>

#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "sources/toolkit.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// What this service's parser reads as query syntax: a narrower set than the toolkit's.
constexpr std::string_view special_characters = "+-!(){}[]^~*?:\\/&|\"";

bool is_special(char c) { return special_characters.find(c) != std::string_view::npos; }

}  // namespace

core::FetchRequest ebi_search_request(std::shared_ptr<core::HttpAgent> agent, const EbiSearchConfig& config,
                                      std::string_view query, std::uint64_t per_source) {
  // The domain is appended directly to ebi_search_base, which already ends in a slash.
  auto request = live_request(std::move(agent), std::string(ebi_search_base) + std::string(config.domain));
  request = core::add_query(std::move(request), "query", query);
  request = core::add_query(std::move(request), "format", "json");
  // size is held within 1..1000, while read_ebi_answer receives per_source unclamped.
  request = core::add_query_int(std::move(request), "size", std::clamp<std::uint64_t>(per_source, 1, 1000));
  return core::add_query(std::move(request), "fields", "name,description,abstract,release_date");
}

core::Result<json, core::FailureKind> ebi_search_url(std::shared_ptr<core::HttpAgent> agent,
                                                     const EbiSearchConfig& config, std::string_view query,
                                                     std::uint64_t per_source) {
  return core::get_json(ebi_search_request(std::move(agent), config, query, per_source));
}

std::optional<std::string> plain_query_words(core::Words& words) {
  while (const auto word = words.next()) {
    if (*word == "OR" || *word == "AND" || *word == "NOT") continue;
    // A word made only of syntax characters, such as "(" or "&&", is skipped rather than escaped.
    if (std::all_of(word->begin(), word->end(), is_special)) continue;
    std::string plain;
    // Escaping at most doubles the length, since each special character gains one backslash: "a:b"
    // becomes "a\:b".
    plain.reserve(word->size() * 2);
    for (char c : *word) {
      if (is_special(c)) plain += '\\';
      plain += c;
    }
    return plain;
  }
  return std::nullopt;
}

std::string plain_query(std::string_view query) {
  core::Words words{query};
  std::string joined;
  while (auto word = plain_query_words(words)) {
    if (!joined.empty()) joined += ' ';
    joined += *word;
  }
  return joined;
}

std::optional<core::Dataset> ebi_entry_to_dataset(const json& entry, const EbiSearchConfig& config) {
  const auto accession = core::json_text_at(entry, "/acc");
  if (!accession) return std::nullopt;
  const auto title = core::json_text_at(entry, "/fields/name/0");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, std::string(config.page) + *accession);
  auto description = core::json_text_at(entry, "/fields/description/0");
  // abstract is used only when the entry has no description.
  if (!description) description = core::json_text_at(entry, "/fields/abstract/0");
  dataset = core::set_description(std::move(dataset), std::move(description));
  dataset.updated = core::normalize_date(core::json_text_at(entry, "/fields/release_date/0"));
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_ebi_answer(const json& answer, const EbiSearchConfig& config, std::uint64_t per_source) {
  // A non-object answer, or entries that are missing or not an array, is a Shape failure.
  const json* entries = answer.is_object() ? core::json_at(answer, "/entries") : nullptr;
  if (entries == nullptr || !entries->is_array()) return core::fail(core::FailureKind::shape("no entries array"));
  return map_items(*entries, per_source, [&](const json& entry) { return ebi_entry_to_dataset(entry, config); });
}

SourceAnswer ebi_family_search(std::shared_ptr<core::HttpAgent> agent, const EbiSearchConfig& config,
                               std::string_view query, std::uint64_t per_source) {
  auto answer = ebi_search_url(agent, config, query, per_source);
  // Only a Status failure with HTTP status 400 triggers the retry. Other failures, and a failure
  // of the retry itself, are returned as they are.
  if (!answer && answer.error().kind() == core::FailureKind::Kind::Status && answer.error().http_status() == 400) {
    const std::string plain = plain_query(query);
    // There is no retry when the plain form is empty or identical, since an identical query would
    // just be sent again unchanged.
    if (!plain.empty() && plain != query) answer = ebi_search_url(std::move(agent), config, plain, per_source);
  }
  if (!answer) return core::fail(std::move(answer).error());
  return read_ebi_answer(answer.value(), config, per_source);
}

}  // namespace quorvane::sources
