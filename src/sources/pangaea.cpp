/*
 * Searches PANGAEA for datasets and turns each JSON result into a dataset record. search_pangaea
 * passes the shared JSON fetcher to search_pangaea_with, which sends pangaea_request and gives the
 * parsed answer to read_pangaea_answer. That function maps each element of "/results" through
 * pangaea_item_to_dataset, up to the limit. The title and abstract are cut from the citation's
 * HTML by fixed markers rather than parsed. A change in that markup therefore shows up as dropped
 * items, and as a shape failure when every item is dropped. When the server answers 500, the query
 * is rewritten with pangaea_query_words and tried again.
 */
#include "sources/pangaea.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// pangaea_request clamps the count between 1 and this value, so a limit of 0 still asks for one
// result and a limit of 10000 asks for 500.
constexpr std::uint64_t largest_count = 500;
// Characters besides white space that end a word. They are all ASCII, which is why the loop looks
// them up only for scalars below 0x80.
constexpr std::string_view word_breaks = "():[]{}\"";

// The abstract sits in the content cell of the citation's "Abstract:" row.
std::optional<std::string_view> abstract(std::string_view html) {
  // Searching from the label ties the cell to the abstract row, because the first content cell in
  // the citation may belong to another row. With no label the dataset is still built, without a
  // description.
  const std::size_t label = html.find("Abstract:");
  if (label == std::string_view::npos) return std::nullopt;
  return text_between(html.substr(label), "<td class=\"content\">", "</td>");
}

void add_word(std::vector<std::string>& words, std::string_view piece) {
  const std::size_t start = piece.find_first_not_of("?*");
  if (start == std::string_view::npos) return;
  piece.remove_prefix(start);
  // The test runs after stripping and is case-sensitive, so "*AND" is dropped but a lower-case
  // "or" stays a word.
  if (piece == "OR" || piece == "AND" || piece == "NOT") return;
  words.emplace_back(piece);
}

}  // namespace

core::FetchRequest pangaea_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                   std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/advanced/search.php", pangaea_host));
  request = core::add_query(std::move(request), "q", query);
  return core::add_query_int(std::move(request), "count", std::clamp<std::uint64_t>(limit, 1, largest_count));
}

// Walks the query one Unicode scalar at a time, so a multi-byte character is never split. at is
// where the current scalar begins and next is where it ends. At each break the text since start is
// flushed and start moves past the break. Example: "title:(ice OR snow)" yields "title", "ice",
// "snow"; the empty pieces and "OR" are dropped by add_word.
std::vector<std::string> pangaea_query_words(std::string_view query) {
  std::vector<std::string> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < query.size()) {
    std::size_t next = at;
    const char32_t c = core::next_scalar(query, next);
    if (core::is_white_space(c) || (c < 0x80 && word_breaks.find(static_cast<char>(c)) != std::string_view::npos)) {
      add_word(words, query.substr(start, at - start));
      start = next;
    }
    at = next;
  }
  // Flushes the last word, which has no break after it.
  add_word(words, query.substr(start));
  return words;
}

// Yields no record unless the URI holds a DOI, "html" is a string and a title sits between the
// closing strong tag and the closing anchor. The link is built from the DOI, not from the URI.
std::optional<core::Dataset> pangaea_item_to_dataset(const json& item) {
  const auto uri = core::json_text_at(item, "/URI");
  if (!uri) return std::nullopt;
  auto doi = core::extract_doi(*uri);
  if (!doi) return std::nullopt;
  // The citation is read as markup: cleaning it first would lose the tags that delimit its parts.
  const json* html = core::json_at(item, "/html");
  if (html == nullptr || !html->is_string()) return std::nullopt;
  const std::string_view citation = html->get_ref<const std::string&>();
  const auto title = text_between(citation, "</strong>", "</a>");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, doi_link(*doi));
  if (const auto text = abstract(citation)) dataset = core::set_description(std::move(dataset), std::string(*text));
  // The publisher is fixed, since every result comes from this one repository.
  dataset.publisher = "PANGAEA";
  dataset.doi = std::move(doi);
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_pangaea_answer(const json& answer, std::uint64_t limit) {
  const auto items = find_items(answer, "/results", "no results array");
  if (!items) return core::fail(items.error());
  auto records = map_items(*items.value(), limit, pangaea_item_to_dataset);
  // Results without a citation to read mean the answer changed shape, not that nothing matched.
  if (records.empty() && limit > 0 && items.value()->is_array() && !items.value()->empty()) {
    return core::fail(core::FailureKind::shape("no citation in any result"));
  }
  return records;
}

SourceAnswer search_pangaea_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                 std::string_view query, std::uint64_t limit) {
  // The search answers a query it cannot parse with a server error.
  const auto rewrite = [](std::string_view sent) {
    // The retry query is the words joined by single spaces, for example "ice AND snow*" becomes
    // "ice snow". query_to_retry also gets the original so the two can be compared.
    return query_to_retry(fmt::format("{}", fmt::join(pangaea_query_words(sent), " ")), sent);
  };
  // Each attempt builds a fresh request from the text it is given. agent and limit are captured by
  // reference and outlive both attempts.
  return retry_rewritten({500}, query, rewrite, [&](std::string_view sent) {
    return ask_json_with(exchange, pangaea_request(agent, sent, limit), read_pangaea_answer, limit);
  });
}

SourceAnswer search_pangaea(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_pangaea_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
