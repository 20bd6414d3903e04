/*
 * Searches NOAA's NCEI dataset service and maps its results into dataset records. search_ncei_with
 * first sends the query as given; if the service answers 400 it tries again with the rewrite from
 * ncei_plain_query. The exchange is a parameter, so the same path can run over an exchange other
 * than core::get_json. Each item needs a name and a link, and link() picks that link in a fixed
 * order of preference.
 */
#include "sources/ncei.h"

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

// A plain ASCII test with no locale: the bytes of multi-byte UTF-8 characters never count as
// letters or digits here, so such characters act as separators.
constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The DOI link, else the first other link, else the landing page built from the file id.
std::optional<std::string> link(const json& item) {
  if (auto doi_link = core::json_text_at(item, "/doiLink")) return doi_link;
  if (auto other = core::json_text_at(item, "/links/other/0/url")) return other;
  if (const auto file_id = core::json_text_at(item, "/fileId")) {
    return fmt::format("{}/access/metadata/landing-page/bin/iso?id={}", ncei_host, *file_id);
  }
  return std::nullopt;
}

}  // namespace

core::FetchRequest ncei_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/access/services/search/v1/datasets", ncei_host));
  request = core::add_query(std::move(request), "text", query);
  return core::add_query_int(std::move(request), "limit", limit);
}

std::string ncei_plain_query(std::string_view query) {
  std::string plain;
  plain.reserve(query.size());
  // Example: "sea-surface (temp)" becomes "sea surface temp", since each run of letters and digits
  // is copied and the punctuation between runs becomes one space.
  bool in_word = false;
  for (const char c : query) {
    if (!is_ascii_alnum(c)) {
      in_word = false;
      continue;
    }
    // A space goes in only when a new run starts after earlier output, so leading, trailing and
    // repeated separators add none, and a query of punctuation alone gives an empty string.
    if (!in_word && !plain.empty()) plain += ' ';
    plain += c;
    in_word = true;
  }
  return plain;
}

std::optional<core::Dataset> ncei_item_to_dataset(const json& item) {
  const auto url = link(item);
  if (!url) return std::nullopt;
  const auto title = core::json_text_at(item, "/name");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  // The DOI is taken from the DOI link even when that link also became the record's URL.
  if (const auto doi_link = core::json_text_at(item, "/doiLink")) dataset.doi = core::extract_doi(*doi_link);
  dataset.publisher = core::json_text_at(item, "/organization/name");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_ncei_answer(const json& answer, std::uint64_t limit) {
  const auto items = find_items(answer, "/results", "no results array");
  if (!items) return core::fail(items.error());
  return map_items(*items.value(), limit, ncei_item_to_dataset);
}

SourceAnswer search_ncei_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                              std::string_view query, std::uint64_t limit) {
  // The service rejects some punctuation with a 400; letters and digits alone it takes.
  const auto rewrite = [](std::string_view sent) { return query_to_retry(ncei_plain_query(sent), sent); };
  // Only a 400 starts the rewrite; query_to_retry gets both the plain query and the one sent, so
  // the two can be compared before a second request.
  return retry_rewritten({400}, query, rewrite, [&](std::string_view sent) {
    // agent is captured by reference and copied into each request, since this lambda may run once
    // for the query and once more for its rewrite.
    return ask_json_with(exchange, ncei_request(agent, sent, limit), read_ncei_answer, limit);
  });
}

SourceAnswer search_ncei(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_ncei_with(core::get_json, context.agent, query, limit);
}

}  // namespace quorvane::sources
