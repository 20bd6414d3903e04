/*
 * Searches Kaggle's dataset list page by page. kaggle_request asks for one numbered page, and
 * read_kaggle_page turns up to the missing number of items into Datasets through
 * kaggle_item_to_dataset. search_kaggle_with drives fetch_pages up to kaggle_page_count pages. It
 * stops early when a page comes back short, and after the first page a failure keeps the records
 * gathered so far. The token, when set, goes into an authorization header.
 */
#include "sources/kaggle.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

std::uint64_t kaggle_page_count(std::uint64_t limit) {
  // This is the ceiling of limit over the page size. A limit of two and a half pages gives three
  // pages, and a limit of 0 gives 0 pages.
  return limit / kaggle_page_size + (limit % kaggle_page_size != 0 ? 1 : 0);
}

core::FetchRequest kaggle_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                  std::string_view query, std::uint64_t page) {
  auto request = live_request(std::move(agent), fmt::format("{}/api/v1/datasets/list", kaggle_host));
  request = core::add_query(std::move(request), "search", query);
  // Page numbers go to Kaggle as fetch_pages gives them, with no shift to 0-based.
  request = core::add_query_int(std::move(request), "page", page);
  if (const core::FoundCredential* key = credentials.find(core::CredentialKey::KaggleApiToken)) {
    request = add_authorization_header(std::move(request), authorization_value(key->credential));
  }
  return request;
}

std::optional<core::Dataset> kaggle_item_to_dataset(const json& item) {
  const auto ref = core::json_text_at(item, "/ref");
  if (!ref) return std::nullopt;
  const auto title = core::json_text_at(item, "/title");
  if (!title) return std::nullopt;
  auto url = core::json_text_at(item, "/url");
  // A dataset with no url gets one built from its ref, which is why both ref and title are
  // required.
  if (!url) url = fmt::format("{}/datasets/{}", kaggle_host, *ref);
  core::Dataset dataset = core::new_dataset(*title, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/subtitle"));
  dataset.publisher = core::json_text_at(item, "/ownerName");
  dataset.license = core::json_text_at(item, "/licenseName");
  // "Unknown" is a label, not a licence, so it is recorded as no licence.
  if (dataset.license == "Unknown") dataset.license.reset();
  dataset.updated = core::normalize_date(core::json_text_at(item, "/lastUpdated"));
  dataset.size_bytes = core::json_u64(item, "/totalBytes");
  dataset.popularity = core::json_u64(item, "/downloadCount");
  return core::finish_dataset(std::move(dataset));
}

core::Result<KagglePage, core::FailureKind> read_kaggle_page(const json& page, std::uint64_t missing) {
  if (!page.is_array()) return core::fail(core::FailureKind::shape("expected a list of datasets"));
  KagglePage out;
  // The raw item count is kept apart from the records, so items dropped by kaggle_item_to_dataset
  // do not make a page look short.
  out.items = page.size();
  out.records = map_items(page, missing, kaggle_item_to_dataset);
  return out;
}

SourceAnswer search_kaggle_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                const core::Credentials& credentials, std::string_view query, std::uint64_t limit) {
  const auto request_for = [&](std::uint64_t page, const auto&) {
    return kaggle_request(agent, credentials, query, page);
  };
  const auto read = [](const json& answer, std::uint64_t missing) -> core::Result<Page, core::FailureKind> {
    auto page = read_kaggle_page(answer, missing);
    if (!page) return core::fail(std::move(page).error());
    // A page counts as full, and paging may go on, once its item count reaches kaggle_page_size.
    return Page{std::move(page->records), page->items >= kaggle_page_size, std::nullopt};
  };
  // The first page decides whether the source answered; a later one only adds to it.
  const Paging paging{.last_page = kaggle_page_count(limit), .limit = limit, .later_failure_keeps_records = true};
  return fetch_pages(exchange, paging, request_for, read);
}

SourceAnswer search_kaggle(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return search_kaggle_with(core::get_json, context.agent, context.credentials, query, limit);
}

}  // namespace quorvane::sources
