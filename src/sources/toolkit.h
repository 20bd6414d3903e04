#pragma once

// What every source adapter shares. An adapter is three things, in this order in its file:
//   - a pure request builder: `live_request` with the endpoint, then the query pairs in the order
//     the service documents them, and a header only where the service needs one;
//   - a pure answer reader: `find_items` for the list, `map_items` with a mapper that reads one item
//     into a record through `new_dataset` ... `finish_dataset`;
//   - one line that sends the request and reads the answer (`ask_json`, `ask_page`), or the choice
//     of a retry or paging policy (sources/sending.h).
// Adapters that page or retry take a `JsonExchange`, so that their paging and retry rules can be
// tested without a network; the registry's row calls them with the real one.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials.h"
#include "core/dataset.h"
#include "core/failure.h"
#include "core/fetch.h"
#include "core/http.h"
#include "core/json_lookup.h"
#include "core/json_read.h"
#include "core/result.h"
#include "core/text.h"
#include "sources/sending.h"

namespace quorvane::sources {

// A live search and each page of its results; every request of a catalogue download has longer.
inline constexpr std::chrono::seconds live_deadline{15};
inline constexpr std::chrono::seconds catalog_deadline{90};

// A GET of a live search or of one page of results: no header of its own (get_json adds Accept).
core::FetchRequest live_request(std::shared_ptr<core::HttpAgent> agent, std::string url);
// The same for one request of a listed source's catalogue download.
core::FetchRequest catalog_request(std::shared_ptr<core::HttpAgent> agent, std::string url);

// Query-pair builders beside add_query and add_query_int: each appends one pair and gives the
// request back.
core::FetchRequest add_query_u32(core::FetchRequest request, std::string_view name, std::uint32_t value);
// For rewritten or composed values that are already owned text.
core::FetchRequest add_query_owned(core::FetchRequest request, std::string_view name, std::string value);
// Any value that fmt can write.
template <class Value>
core::FetchRequest add_query_display(core::FetchRequest request, std::string_view name, const Value& value) {
  return add_query_owned(std::move(request), name, fmt::to_string(value));
}
// Marked as carrying a key, so the HTTP layer never sends it on to another host.
core::FetchRequest add_authorization_header(core::FetchRequest request, std::string value);

// "Bearer {token}", or "Basic " and the Base64 of "{user}:{key}".
std::string authorization_value(const core::Credential& credential);

// Whether a byte is one of the characters that search services read as query syntax:
// + - = & | < > ! ( ) { } [ ] ^ " ~ * ? : \ /
bool is_query_syntax(char c);

// What a service that takes its key alone is sent: the token, or the key of a user-and-key pair.
const std::string& secret_text(const core::Credential& credential);

// The query with each of the characters that search services read as query syntax
// (+ - = & | < > ! ( ) { } [ ] ^ " ~ * ? : \ /) replaced by one space; same length in bytes.
std::string strip_query_syntax(std::string_view query);

// The next word of the text, with the operators OR, AND and NOT (exactly so) in lower case; none at
// the end.
std::optional<std::string> lowercase_operators(core::Words& words);

// The words of a text through lowercase_operators, joined with single spaces.
std::string lowercase_operator_words(std::string_view text);

// The form of a query that a service rejecting its syntax is asked again with: the words of
// strip_query_syntax, operators in lower case.
std::string rewrite_query(std::string_view query);

// The rewritten query, when asking again with it could change anything: not empty and not the
// query that was sent.
std::optional<std::string> query_to_retry(std::string rewritten, std::string_view sent);

// rewrite_query through query_to_retry: what a service rejecting the query's syntax is asked again
// with, if anything.
std::optional<std::string> rewritten_query(std::string_view query);

// The resolver's link for a DOI. "%", "#" and "?" are escaped: left as they are, the link would
// lead to another record, or lose the DOI's end as a fragment or a query.
std::string doi_link(std::string_view doi);

using core::doi_link_marker;

// The list of items in an answer, at a JSON Pointer ("" for the answer itself). Missing, it is a
// Shape failure with `missing`; present, it may still be something other than an array, which
// map_items reads as no items.
core::Result<const nlohmann::json*, core::FailureKind> find_items(const nlohmann::json& answer,
                                                                  std::string_view pointer, std::string_view missing);

// Maps the items of an array in order, skipping those that give no record, and stops once `limit`
// records are made; later items are not read. Anything but an array gives no records.
template <class Mapper>
std::vector<core::Dataset> map_items(const nlohmann::json& items, std::uint64_t limit, Mapper&& map) {
  std::vector<core::Dataset> records;
  if (!items.is_array()) return records;
  for (const nlohmann::json& item : items) {
    if (records.size() >= limit) break;
    if (std::optional<core::Dataset> record = map(item)) records.push_back(std::move(*record));
  }
  return records;
}

// The cut of an answer that is read with map_items over the list at `pointer` with this limit and
// mapper: the list is built only up to the item that makes the limit-th record. map_items never
// reads past that item, so the records come out exactly as from the whole answer. The mapper must
// look at nothing but the item (it runs once more on the items that are kept).
template <class Mapper>
core::ItemsCut items_cut(std::string_view pointer, std::uint64_t limit, Mapper map) {
  return core::ItemsCut{pointer, static_cast<std::size_t>(limit),
                        [map](const nlohmann::json& item) { return map(item).has_value(); }};
}

// get_json with that cut: the items after the last one used are parsed and checked but not built.
template <class Mapper>
core::Result<nlohmann::json, core::FailureKind> get_json_items(core::FetchRequest request, std::string_view pointer,
                                                               std::uint64_t limit, Mapper map) {
  return core::get_json_cut(std::move(request), items_cut(pointer, limit, std::move(map)));
}

// Where a catalogue answer holds its long list, and what an answer without one is.
struct CatalogList {
  // A JSON Pointer ("" for the answer itself).
  std::string_view pointer;
  // The Shape failure's text when there is no array there; without one, such an answer is an empty
  // catalogue.
  std::optional<std::string_view> missing = std::nullopt;
  // Whether an empty list fails as a missing one does.
  bool empty_fails = false;
  // The shortest text of an element that makes a record: the members the mapper cannot do without,
  // each with a value of one byte. Shorter elements are given no room ahead of time.
  std::string_view smallest_record = "";
};

// The failure of an answer whose list is an array (`listed`) of `elements` elements, or is not one;
// none when the answer is read on.
std::optional<core::FailureKind> catalog_list_failure(const CatalogList& list, bool listed, std::size_t elements);

// An answer read with the list that a stream names handed on element by element instead of kept:
// core::get_json_stream over the network, a text read in tests.
using StreamedAnswer = std::function<core::Result<nlohmann::json, core::FailureKind>(const core::ItemsStream&)>;

// The request's answer through core::get_json_stream.
StreamedAnswer streamed_answer(core::FetchRequest request);

// A catalogue's list is read into a collector the same way whether the answer is a whole tree or a
// stream, so that both give the same records:
//   expect(n)  room for n elements, told before the first where the answer shows it (a stream
//              tells only as many as its text can hold as records and the pool grants, each at
//              room_per_element bytes);
//   add(item)  each element in order;
//   restart()  what was added is not the answer's list after all (a later member of the same
//              name replaces it): the collector starts again, as after expect;
//   finish()   the records, once the whole answer is read.

// The list of an answer read whole.
template <class Collector>
SourceAnswer read_catalog_list(const nlohmann::json& answer, const CatalogList& list, Collector into) {
  const nlohmann::json* items = core::json_at(answer, list.pointer);
  const bool listed = items != nullptr && items->is_array();
  if (auto failure = catalog_list_failure(list, listed, listed ? items->size() : 0)) return core::fail(*failure);
  if (listed) {
    into.expect(items->size());
    for (const nlohmann::json& item : *items) into.add(item);
  }
  return into.finish();
}

// The same with the list read while the answer streams in: the answer's whole tree never exists,
// only one element of the list at a time.
template <class Collector>
SourceAnswer stream_catalog_list(const StreamedAnswer& answer, const CatalogList& list, Collector into) {
  std::size_t elements = 0;
  const core::ItemsStream stream{list.pointer,
                                 [&into, &elements](nlohmann::json& item) {
                                   ++elements;
                                   into.add(item);
                                 },
                                 [&into](std::size_t count) { into.expect(count); },
                                 [&into, &elements] {
                                   elements = 0;
                                   into.restart();
                                 },
                                 list.smallest_record.size(),
                                 Collector::room_per_record};
  auto rest = answer(stream);
  if (!rest) return core::fail(std::move(rest).error());
  // An array stays where the list was, emptied as its elements were handed on.
  const nlohmann::json* items = core::json_at(rest.value(), list.pointer);
  if (auto failure = catalog_list_failure(list, items != nullptr && items->is_array(), elements)) {
    return core::fail(*failure);
  }
  return into.finish();
}

// The collector of a list whose elements make at most one record each, in the list's order.
template <class Mapper>
class MappedRecords {
 public:
  static constexpr std::size_t room_per_record = sizeof(core::Dataset);

  explicit MappedRecords(Mapper map) : map_(std::move(map)) {}
  void expect(std::size_t elements) { core::reserve_room(records_, elements); }
  void add(const nlohmann::json& item) {
    if (std::optional<core::Dataset> record = map_(item)) records_.push_back(std::move(*record));
  }
  void restart() { records_.clear(); }
  SourceAnswer finish() { return std::move(records_); }

 private:
  Mapper map_;
  std::vector<core::Dataset> records_;
};

// In a page or a piece of markup: the text after the first `open` up to the next `close` after it;
// none when either is missing.
std::optional<std::string_view> text_between(std::string_view text, std::string_view open, std::string_view close);

// Whether `entry` is an object whose member `name` is exactly the string `value`.
bool member_is(const nlohmann::json& entry, std::string_view name, std::string_view value);

// Whether a failure is the HTTP status given.
bool is_status(const core::FailureKind& failure, std::uint16_t status);

}  // namespace quorvane::sources
