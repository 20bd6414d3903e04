/*
 * Appends one name and value pair to a request's query, taking and returning the request by value;
 * the integer form formats with std::to_string first.
 */
#include "core/query_pairs.h"

#include <string>

namespace quorvane::core {

FetchRequest add_query(FetchRequest request, std::string_view name, std::string_view value) {
  request.query.emplace_back(std::string(name), std::string(value));
  return request;
}

FetchRequest add_query_int(FetchRequest request, std::string_view name, std::uint64_t value) {
  return add_query(std::move(request), name, std::to_string(value));
}

}  // namespace quorvane::core
