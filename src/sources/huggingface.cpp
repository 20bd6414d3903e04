/*
 * Searches the Hugging Face Hub's dataset listing and pages through it. huggingface_query
 * lower-cases the query words and picks the longest as the Hub's search text. When the query has
 * two or more words, each page is asked 1000 items wide and read_huggingface_page keeps only items
 * containing every word. search_huggingface_with sends the pages through fetch_pages, at most
 * huggingface_max_pages of them, turning page numbers into the Hub's 0-based index. It treats a
 * page as full by its raw item count, so items dropped by the filter do not stop the paging.
 */
#include "sources/huggingface.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Everything from this notice on is cut from a description; the leading space goes with it.
constexpr std::string_view full_description_notice = " See the full description on the dataset page:";
// With several words the Hub is asked for one of them, so a wide page leaves room for the filter.
constexpr std::uint64_t filtered_page_size = 1000;

// The card's own text without the Hub's pointer to the full card, and without the lines of
// tab-indented metadata that the Hub appends to some descriptions.
std::optional<std::string> card_description(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto member = item.find("description");
  if (member == item.end() || !member->is_string()) return std::nullopt;
  std::string_view text = member->get_ref<const std::string&>();
  // With no notice, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find(full_description_notice));
  std::string joined;
  bool first = true;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A trailing \r is dropped only on lines ended by \n, so CRLF text joins without stray
    // carriage returns.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Lines starting with two tabs are dropped and the rest are joined with single spaces. For
    // example, "Intro\n\t\tsize: 1\nMore" becomes "Intro More".
    if (!line.starts_with("\t\t")) {
      if (!first) joined.push_back(' ');
      joined.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return core::clip_text(joined, core::description_limit);
}

}  // namespace

HuggingfaceQuery huggingface_query(std::string_view query) {
  HuggingfaceQuery out;
  for (const std::string_view word : core::split_words(query)) out.words.push_back(core::lower_text(word));
  for (const std::string& word : out.words) {
    // Because the comparison is >=, a tie goes to the later word: "rain snow" searches "snow",
    // while "climate ocean data" searches "climate". An empty query leaves no words and an empty
    // search text.
    if (word.size() >= out.search_text.size()) out.search_text = word;
  }
  out.several_words = out.words.size() >= 2;
  return out;
}

std::uint64_t huggingface_page_size(const HuggingfaceQuery& query, std::uint64_t limit) {
  return query.several_words ? filtered_page_size : limit;
}

core::FetchRequest huggingface_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                       std::string_view search_text, std::uint64_t page_size,
                                       std::uint64_t page_index) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The skip is page_index × page_size, saturating at the largest uint64 instead of wrapping. For
  // example, page index 2 with size 1000 skips 2000.
  const std::uint64_t skip = page_index != 0 && page_size > most / page_index ? most : page_index * page_size;
  auto request = live_request(std::move(agent), fmt::format("{}/api/datasets", huggingface_host));
  request = add_query_display(std::move(request), "search", search_text);
  request = core::add_query(std::move(request), "sort", "downloads");
  request = core::add_query_int(std::move(request), "limit", page_size);
  request = core::add_query_int(std::move(request), "skip", skip);
  // Each expanded field becomes its own expand[] pair, so the listing carries the fields the
  // reader and filter use.
  for (const std::string_view field : {"author", "description", "downloads", "lastModified", "mainSize", "tags"}) {
    request = core::add_query(std::move(request), "expand[]", field);
  }
  if (const core::FoundCredential* token = credentials.find(core::CredentialKey::HfToken)) {
    request = add_authorization_header(std::move(request), authorization_value(token->credential));
  }
  return request;
}

std::optional<std::string> huggingface_tag(const json& item, std::string_view prefix) {
  const json* tags = core::json_at(item, "/tags");
  if (tags == nullptr || !tags->is_array()) return std::nullopt;
  for (const json& tag : *tags) {
    if (!tag.is_string()) continue;
    const std::string& text = tag.get_ref<const std::string&>();
    // Only the first string tag with the prefix counts, so "license:mit" gives "mit".
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return std::nullopt;
}

bool huggingface_item_matches(const json& item, const std::vector<std::string>& words) {
  std::string text = core::json_text_at(item, "/id").value_or("");
  // Spaces separate the id, description and tags, so a word cannot match only across the join of
  // two fields.
  text.push_back(' ');
  if (auto description = core::json_text_at(item, "/description")) text += *description;
  if (const json* tags = core::json_at(item, "/tags"); tags != nullptr && tags->is_array()) {
    for (const json& tag : *tags) {
      if (!tag.is_string()) continue;
      text.push_back(' ');
      text += tag.get_ref<const std::string&>();
    }
  }
  const std::string lower = core::lower_text(text);
  // Matching is by substring, so "ocean" also matches "oceans". The words are already lower-cased
  // by huggingface_query, and an empty word list matches every item.
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower.find(word) != std::string::npos; });
}

std::optional<core::Dataset> huggingface_item_to_dataset(const json& item) {
  const auto id = core::json_text_at(item, "/id");
  if (!id) return std::nullopt;
  // The page url is always built from the id, so the id is the one field an item must have.
  core::Dataset dataset = core::new_dataset(*id, fmt::format("{}/datasets/{}", huggingface_host, *id));
  dataset.description = card_description(item);
  dataset.publisher = core::json_text_at(item, "/author");
  if (const auto doi = huggingface_tag(item, "doi:")) dataset.doi = core::extract_doi(*doi);
  dataset.license = huggingface_tag(item, "license:");
  dataset.updated = core::normalize_date(core::json_text_at(item, "/lastModified"));
  dataset.size_bytes = core::json_u64(item, "/mainSize");
  dataset.popularity = core::json_u64(item, "/downloads");
  return core::finish_dataset(std::move(dataset));
}

core::Result<HuggingfacePage, core::FailureKind> read_huggingface_page(const json& page, const HuggingfaceQuery& query,
                                                                       std::uint64_t missing) {
  if (!page.is_array()) return core::fail(core::FailureKind::shape("expected a list of datasets"));
  HuggingfacePage out;
  out.items = page.size();
  // Items the filter rejects count like unreadable ones, so the missing count is spent only on
  // kept records.
  out.records = map_items(page, missing, [&](const json& item) -> std::optional<core::Dataset> {
    if (query.several_words && !huggingface_item_matches(item, query.words)) return std::nullopt;
    return huggingface_item_to_dataset(item);
  });
  return out;
}

SourceAnswer search_huggingface_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                     const core::Credentials& credentials, std::string_view query,
                                     std::uint64_t limit) {
  const HuggingfaceQuery words = huggingface_query(query);
  const std::uint64_t page_size = huggingface_page_size(words, limit);
  // The Hub numbers its pages from 0.
  const auto request_for = [&](std::uint64_t page, const auto&) {
    return huggingface_request(agent, credentials, words.search_text, page_size, page - 1);
  };
  const auto read = [&](const json& answer, std::uint64_t missing) -> core::Result<Page, core::FailureKind> {
    auto page = read_huggingface_page(answer, words, missing);
    if (!page) return core::fail(std::move(page).error());
    // The page is reported as having more when its raw item count reaches the page size, even if
    // the filter kept few of its items.
    return Page{std::move(page->records), page->items >= page_size, std::nullopt};
  };
  return fetch_pages(exchange, {.last_page = huggingface_max_pages, .limit = limit}, request_for, read);
}

SourceAnswer search_huggingface(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_huggingface_with(core::get_json, context.agent, context.credentials, query, limit);
}

}  // namespace quorvane::sources
