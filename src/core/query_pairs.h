#pragma once

#include <cstdint>
#include <string_view>

#include "core/http.h"

namespace quorvane::core {

// The request with the pair (name, value) appended to its query; the HTTP layer encodes it.
FetchRequest add_query(FetchRequest request, std::string_view name, std::string_view value);

// The same with the value as plain decimal digits.
FetchRequest add_query_int(FetchRequest request, std::string_view name, std::uint64_t value);

}  // namespace quorvane::core
