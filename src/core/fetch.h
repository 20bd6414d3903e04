#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/failure.h"
#include "core/http.h"
#include "core/json_read.h"
#include "core/result.h"

namespace quorvane::core {

// The request with one more header.
FetchRequest with_header(FetchRequest request, std::string_view name, std::string_view value);
// The same for a header that carries a key: it is never sent on to another scheme, host or port.
FetchRequest with_credential_header(FetchRequest request, std::string_view name, std::string_view value);
// The request with one more query pair that carries a key: it is never sent on to another scheme,
// host or port.
FetchRequest with_credential_query(FetchRequest request, std::string_view name, std::string_view value);

// Longest Retry-After that is waited for; a service asking for more is reported as rate limiting.
inline constexpr std::chrono::seconds longest_retry_wait{4};
inline constexpr std::chrono::milliseconds unreachable_retry_wait{300};

// One request with the single retry: after Unreachable 300 ms later, after a short Retry-After once
// that delay has passed. A RetryAfter never comes out of it.
Result<std::string, FailureKind> send_with_retry(FetchRequest request);

// send_with_retry asking for JSON, the answer read with read_json: a body that is not JSON is a Shape
// failure, one over a bound of the reader is Unreachable with the bound in its text.
Result<nlohmann::json, FailureKind> get_json(FetchRequest request);
// get_json with the list named by `cut` kept to its front.
Result<nlohmann::json, FailureKind> get_json_cut(FetchRequest request, const ItemsCut& cut);

// get_json with the list named by `stream` handed on element by element instead of kept.
Result<nlohmann::json, FailureKind> get_json_stream(FetchRequest request, const ItemsStream& stream);

// One line of advice after a certificate failure, naming a root store variable that points nowhere.
std::string certificate_hint();

}  // namespace quorvane::core
