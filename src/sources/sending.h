#pragma once

// How the toolkit sends an adapter's requests: one request read with the source's reader, a query
// asked once more in a form the service accepts, and the pages of a result walked until enough.
// An adapter states its choices (which statuses, which rewrite, which page cap); the sending and
// the failures are handled here once.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/failure.h"
#include "core/fetch.h"
#include "core/http.h"
#include "core/result.h"
#include "sources/source.h"

namespace quorvane::sources {

// Sends a request and parses its JSON answer; core::get_json, or a script in tests.
using JsonExchange = std::function<core::Result<nlohmann::json, core::FailureKind>(core::FetchRequest)>;

// Sends the request through the exchange and reads the JSON answer with `read`, given the answer
// and `extra` (the limit, a family's configuration). A failed send is the answer as it is; the
// answer is of the reader's type (the records, or what a first step reads for the next).
template <class Reader, class... Extra>
auto ask_json_with(const JsonExchange& exchange, core::FetchRequest request, Reader&& read, Extra&&... extra)
    -> decltype(read(std::declval<const nlohmann::json&>(), std::forward<Extra>(extra)...)) {
  auto answer = exchange(std::move(request));
  if (!answer) return core::fail(std::move(answer).error());
  return read(answer.value(), std::forward<Extra>(extra)...);
}

// The same over the network.
template <class Reader, class... Extra>
SourceAnswer ask_json(core::FetchRequest request, Reader&& read, Extra&&... extra) {
  auto answer = core::get_json(std::move(request));
  if (!answer) return core::fail(std::move(answer).error());
  return read(answer.value(), std::forward<Extra>(extra)...);
}

// The same for a text or HTML page, sent with the fetch layer's retry.
template <class Reader, class... Extra>
SourceAnswer ask_page(core::FetchRequest request, Reader&& read, Extra&&... extra) {
  auto page = core::send_with_retry(std::move(request));
  if (!page) return core::fail(std::move(page).error());
  return read(page.value(), std::forward<Extra>(extra)...);
}

// Whether a failure is one of the HTTP statuses given.
bool is_one_of_statuses(const core::FailureKind& failure, std::initializer_list<std::uint16_t> statuses);

// A service that rejects the syntax of a query with one of `statuses` is asked once more: `attempt`
// runs with the query, and on such a rejection with the form `rewrite` gives for it, if it gives one.
// Any other failure, or a second rejection, is the answer.
template <class Rewrite, class Attempt>
auto retry_rewritten(std::initializer_list<std::uint16_t> statuses, std::string_view query, Rewrite&& rewrite,
                     Attempt&& attempt) -> decltype(attempt(query)) {
  auto result = attempt(query);
  if (result || !is_one_of_statuses(result.error(), statuses)) return result;
  const std::optional<std::string> rewritten = rewrite(query);
  if (!rewritten) return result;
  return attempt(std::string_view(*rewritten));
}

// What one page of results gives.
struct Page {
  std::vector<core::Dataset> records;
  // Whether the page says there is a next one.
  bool more = false;
  // What the next page is asked with, for a service that pages by cursor or by link.
  std::optional<std::string> cursor;
};

// A page read by a reader of records, with what the answer says of the next page.
inline core::Result<Page, core::FailureKind> page_of(SourceAnswer read, bool more,
                                                     std::optional<std::string> cursor = std::nullopt) {
  if (!read) return core::fail(std::move(read).error());
  return Page{std::move(read).value(), more, std::move(cursor)};
}

// Whether the answer links to a next page at /links/next; a null link leads nowhere either.
bool has_next_link(const nlohmann::json& answer);

// How far a source's pages are walked.
struct Paging {
  // No page after this one (the first is 1) is asked.
  std::uint64_t last_page = 1;
  // No page is asked once this many records are read; a page is read for at most the records missing.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // A later page that fails ends the walk with the records read so far, instead of failing the source.
  bool later_failure_keeps_records = false;
  // A cursor that comes back unchanged ends the walk: asking with it would only read the same page again.
  bool stop_on_repeated_cursor = false;
};

// Walks the pages from an answer to the first: `request_for(number, cursor)` builds the request of
// a page (numbered from 1, with the cursor of the page before it), and `read(answer, missing)` reads
// one into a Page.
template <class RequestFor, class Reader>
SourceAnswer read_pages(const JsonExchange& exchange, const Paging& paging,
                        core::Result<nlohmann::json, core::FailureKind> first, RequestFor&& request_for,
                        Reader&& read) {
  std::vector<core::Dataset> records;
  std::optional<std::string> cursor;
  auto answer = std::move(first);
  for (std::uint64_t number = 1;; ++number) {
    const std::uint64_t missing = paging.limit > records.size() ? paging.limit - records.size() : 0;
    auto page = answer ? read(answer.value(), missing)
                       : decltype(read(answer.value(), missing))(core::fail(std::move(answer).error()));
    if (!page) {
      if (number > 1 && paging.later_failure_keeps_records) break;
      return core::fail(std::move(page).error());
    }
    // The first page's list is taken whole rather than copied into a list grown as it goes.
    if (records.empty()) {
      records = std::move(page->records);
    } else {
      std::move(page->records.begin(), page->records.end(), std::back_inserter(records));
    }
    if (!page->more || number >= paging.last_page || records.size() >= paging.limit) break;
    if (paging.stop_on_repeated_cursor && page->cursor == cursor) break;
    cursor = std::move(page->cursor);
    answer = exchange(request_for(number + 1, std::as_const(cursor)));
  }
  return records;
}

// The same from the first page on.
template <class RequestFor, class Reader>
SourceAnswer fetch_pages(const JsonExchange& exchange, const Paging& paging, RequestFor&& request_for, Reader&& read) {
  // A walk allowed no page at all (a limit of zero) asks nothing.
  if (paging.last_page == 0) return std::vector<core::Dataset>{};
  const std::optional<std::string> no_cursor;
  return read_pages(exchange, paging, exchange(request_for(std::uint64_t{1}, no_cursor)), request_for, read);
}

}  // namespace quorvane::sources
