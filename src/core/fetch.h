#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/failure.h"
#include "core/http.h"
#include "core/result.h"

namespace quorvane::core {

// The request with one more header.
FetchRequest with_header(FetchRequest request, std::string_view name, std::string_view value);
// The same for a header that carries a key: it is never sent on to another scheme, host or port.
FetchRequest with_credential_header(FetchRequest request, std::string_view name, std::string_view value);

// Longest Retry-After that is waited for; a service asking for more is reported as rate limiting.
inline constexpr std::chrono::seconds longest_retry_wait{4};
inline constexpr std::chrono::milliseconds unreachable_retry_wait{300};

// One request with the single retry: after Unreachable 300 ms later, after a short Retry-After once
// that delay has passed. A RetryAfter never comes out of it.
Result<std::string, FailureKind> send_with_retry(FetchRequest request);

// One whole JSON text; when it is not JSON, the reader's own words about where it went wrong.
Result<nlohmann::json, std::string> parse_json_text(std::string_view text);

// Bounds of one JSON answer's tree. Real answers, the largest catalogues included, stay far below
// them; an answer over one fails as Unreachable with the bound in its text.
inline constexpr std::size_t max_answer_values = 4'000'000;
inline constexpr std::size_t max_answer_depth = 256;
// What one value costs in the tree besides its text, roughly: the value itself and its slot in an
// array or an object.
inline constexpr std::size_t answer_value_bytes = 80;

// send_with_retry asking for JSON, the answer parsed; a body that is not JSON is a Shape failure.
Result<nlohmann::json, FailureKind> get_json(FetchRequest request);

// One line of advice after a certificate failure, naming a root store variable that points nowhere.
std::string certificate_hint();

}  // namespace quorvane::core
