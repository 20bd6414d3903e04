/*
 * Lists the Earth Engine catalogue with no query: one page is fetched and cut into cards at
 * card_marker. EarthEngineCards keeps the unread part of the page and the ids already met.
 * next_earth_engine_dataset consumes cards until one gives a record. read_earth_engine_catalog
 * drains the cards and fails when none gives a record.
 */
#include "sources/earth_engine.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {
namespace {

// In each card, the text after this marker begins with the dataset id, which ends at the next
// double quote.
constexpr std::string_view card_marker = "data-label=\"toc-click-to-dataset-page ";

// The figure caption carries a comment of lines: the id, the dates, then the providers.
std::optional<std::string> providers(std::string_view card) {
  const auto caption = text_between(card, "<figcaption>", "</figcaption>");
  if (!caption) return std::nullopt;
  const auto comment = text_between(*caption, "<!--", "-->");
  if (!comment) return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest = *comment;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = core::trim_white_space(rest.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    // A last line without a newline ends the loop by emptying rest.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // The first two lines are the id and the dates, so at least three lines are needed. For example,
  // comment lines "id", "dates", "A", "B" give "A, B".
  if (lines.size() <= 2) return std::nullopt;
  std::string joined;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!joined.empty()) joined += ", ";
    joined += lines[i];
  }
  std::string cleaned = core::clean_text(joined);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace

core::FetchRequest earth_engine_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), std::string(earth_engine_catalog_page));
}

EarthEngineCards::EarthEngineCards(std::string_view page) {
  // Whatever comes before the first marker is the page around the cards, never a card.
  const std::size_t first = page.find(card_marker);
  rest = first == std::string_view::npos ? std::string_view{} : page.substr(first + card_marker.size());
}

std::optional<core::Dataset> next_earth_engine_dataset(EarthEngineCards& cards) {
  while (!cards.rest.empty()) {
    const std::size_t next = cards.rest.find(card_marker);
    const std::string_view card = cards.rest.substr(0, next);
    // rest moves past this card before any check, so a skipped card is never read again.
    cards.rest = next == std::string_view::npos ? std::string_view{} : cards.rest.substr(next + card_marker.size());

    const std::size_t quote = card.find('"');
    if (quote == std::string_view::npos) continue;
    const std::string_view id = card.substr(0, quote);
    // The first card of an id decides for it, whether or not it gives a record.
    if (!cards.seen.emplace(id).second) continue;

    const std::string_view body = card.substr(quote + 1);
    const auto title = text_between(body, "data-text=\"", "\"");
    if (!title) continue;
    // The record's link is the catalogue page with the id appended.
    core::Dataset dataset = core::new_dataset(*title, fmt::format("{}/{}", earth_engine_catalog_page, id));
    if (const auto snippet = text_between(body, "ee-dataset-description-snippet\">", "</td>")) {
      dataset = core::set_description(std::move(dataset), std::string(*snippet));
    }
    dataset.publisher = providers(body);
    // finish_dataset may reject the record; the loop then goes on with the next card.
    if (auto record = core::finish_dataset(std::move(dataset))) return record;
  }
  return std::nullopt;
}

SourceAnswer read_earth_engine_catalog(std::string_view page) {
  EarthEngineCards cards(page);
  std::vector<core::Dataset> records;
  while (auto record = next_earth_engine_dataset(cards)) records.push_back(std::move(*record));
  if (records.empty()) return core::fail(core::FailureKind::shape("no dataset cards on the catalog page"));
  return records;
}

SourceAnswer list_earth_engine(const core::SourceContext& context) {
  return ask_page(earth_engine_request(context.agent), read_earth_engine_catalog);
}

}  // namespace quorvane::sources
