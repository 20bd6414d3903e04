#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/http.h"
#include "core/json_read.h"
#include "core/result.h"

namespace quorvane::core {

// Where a request refuses link-local addresses (the cloud metadata services' own): only where a
// redirect from a public address leads, as for a source's fixed host, or also where its URL names
// one itself, as for an address that came from a user or a page.
enum class LinkLocal { AfterRedirect, Always };

// A GET of `url` with no header of its own, redirects and all within `deadline`: every request the
// program sends starts here.
FetchRequest get_request(std::shared_ptr<HttpAgent> agent, std::string url, std::chrono::milliseconds deadline,
                         LinkLocal refused = LinkLocal::AfterRedirect);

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
