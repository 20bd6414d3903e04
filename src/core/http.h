#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/failure.h"

namespace quorvane::core {

class HttpAgent;

enum class Method { Get, Post };

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// One outbound request, built field by field by its caller. send_once only borrows it, so the same
// request can be sent again.
struct FetchRequest {
  std::shared_ptr<HttpAgent> agent;
  Method method = Method::Get;
  // May already hold a query; `query` is appended to it.
  std::string url;
  TextPairs query;
  // Sent in order; a name may repeat and is then sent twice.
  TextPairs headers;
  // Names of headers that carry a key (with_credential_header marks them). Such headers, and any
  // whose name speaks of auth, keys, tokens, secrets, passwords, sessions or cookies, are never sent
  // on to another scheme, host or port, and a request carrying one never follows https to http.
  std::vector<std::string> credential_headers;
  // Names of query pairs that carry a key (with_credential_query marks them). Such pairs, and any
  // whose name is a usual name for a key (api_key, token, …), are never sent on to another scheme,
  // host or port: a redirect there drops them from its query even when the Location repeats them,
  // and a request carrying one never follows https to http.
  std::vector<std::string> credential_query;
  // Refuse link-local addresses (where cloud metadata services answer) even when the URL names one
  // itself, not only after a redirect from a public address.
  bool refuse_link_local = false;
  // The whole exchange's deadline, redirects included: 15 s for searches and pages, 90 s for
  // catalogue downloads.
  std::chrono::milliseconds timeout{15'000};
  // Sent only with POST.
  std::optional<nlohmann::json> body;
};

// The result of one exchange: a 2xx body, a delay the service asked for, or why there is no answer.
class SendOutcome {
 public:
  static SendOutcome body(std::string text) { return SendOutcome(Value(std::in_place_index<0>, std::move(text))); }
  static SendOutcome retry_after(std::uint64_t seconds) { return SendOutcome(Value(std::in_place_index<1>, seconds)); }
  static SendOutcome failed(FailureKind failure) {
    return SendOutcome(Value(std::in_place_index<2>, std::move(failure)));
  }

  bool is_body() const { return value_.index() == 0; }
  bool is_retry_after() const { return value_.index() == 1; }
  bool is_failed() const { return value_.index() == 2; }

  const std::string& body() const& { return std::get<0>(value_); }
  std::string&& body() && { return std::get<0>(std::move(value_)); }
  std::uint64_t retry_after_seconds() const { return std::get<1>(value_); }
  const FailureKind& failure() const& { return std::get<2>(value_); }
  FailureKind&& failure() && { return std::get<2>(std::move(value_)); }

 private:
  using Value = std::variant<std::string, std::uint64_t, FailureKind>;
  explicit SendOutcome(Value value) : value_(std::move(value)) {}
  Value value_;
};

std::ostream& operator<<(std::ostream& out, const SendOutcome& outcome);

// Wire bytes read of one body, before decompression.
inline constexpr std::size_t body_wire_limit = std::size_t{64} << 20;
// Decoded bytes of one gzip body: twice the largest wire body, room for the largest catalogues.
// All answers together are bounded as well (answer_memory.h).
inline constexpr std::size_t body_decoded_limit = std::size_t{128} << 20;
inline constexpr int redirect_limit = 10;

// Sends the request exactly once (following redirects) and turns whatever happens into an outcome.
// Never throws and never reads a body beyond the caps.
SendOutcome send_once(const FetchRequest& request);

// The HTTP client's error as send_once saw it.
struct TransportError {
  // The libcurl result code, or the one that best describes an error found by the exchange itself
  // (a body over its cap is CURLE_FILESIZE_EXCEEDED, a corrupt gzip body CURLE_BAD_CONTENT_ENCODING).
  int code = 0;
  // Free of the request's query, user info and header values.
  std::string text;
  // The connection set-up (TCP, proxy tunnel, TLS handshake) was still running when the connect
  // timeout, rather than the request's own deadline, ran out.
  bool connect_phase = false;
};

FailureKind transport_failure(const TransportError& error);

// A Cloudflare-style interstitial instead of the answer.
bool is_challenge_page(std::string_view body);

// Every byte except ASCII letters, digits and ! ( ) * - . _ ~ as %XX.
std::string percent_encode(std::string_view text);
// Appends each pair as name=value to the URL's query.
std::string append_query(std::string_view url, const TextPairs& query);

// "Name: value" as (name, value) with the value trimmed; nothing for a line without a colon or
// with an empty name.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);
// "HTTP/1.1 404 Not Found" as 404.
std::optional<std::uint16_t> parse_status_line(std::string_view line);
// The first value of a header, its name compared without case.
const std::string* find_header(const TextPairs& headers, std::string_view name);
bool same_header_name(std::string_view a, std::string_view b);

// Seconds of a Retry-After value when it is a plain, non-negative whole number (a leading "+" is
// allowed); dates, fractions and signs alone are not usable.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The rate-limit rule on a response's status and headers alone: RetryAfter, RateLimited, or
// nothing when the response is not a rate limit.
std::optional<SendOutcome> rate_limit_outcome(std::uint16_t status, const TextPairs& headers);

// The text with the request's credentials (the values of its credential query pairs and headers
// and of its URL's user info, as sent, trimmed and percent-encoded) and any URL's query or user info
// masked: for failure texts that may quote what came back.
std::string without_request_secrets(const FetchRequest& request, std::string text);

// Every occurrence of the credential in the text, as written, trimmed of white space and
// percent-encoded, replaced by `mask`. An empty or all-blank credential changes nothing.
std::string mask_credential(std::string text, std::string_view credential, std::string_view mask);

// Whether a header of this request carries a credential.
bool is_credential_header(const FetchRequest& request, std::string_view name);
// Whether a query pair of this request carries a credential.
bool is_credential_query(const FetchRequest& request, std::string_view name);

}  // namespace quorvane::core
