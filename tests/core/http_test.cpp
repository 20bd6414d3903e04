/*
 * Unit tests for the HTTP helpers, which need no network. Percent encoding and query joining build
 * the request URL. Header and status-line parsing read the response. Retry-After and the
 * rate-limit rule turn status and headers into a retry or a failure. The challenge-page check
 * spots blocked answers, transport_failure maps curl errors to failure kinds, and FailureKind's
 * printed forms are checked at the end.
 */
#include "core/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/settings.h"

namespace quorvane::core {
namespace {

// Letters, digits and "!()*-._~" pass through. Every other byte, including each byte of a
// multi-byte UTF-8 character and NUL, becomes %XX in upper-case hex.
TEST(PercentEncode, KeepsOnlyTheUnreservedSet) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"!()*-._~", "!()*-._~"},
      {"a b", "a%20b"},
      {"a&b=c+d/e", "a%26b%3Dc%2Bd%2Fe"},
      {"?#%'\"", "%3F%23%25%27%22"},
      {"é", "%C3%A9"},
      {"日本", "%E6%97%A5%E6%9C%AC"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// Pairs join an existing query with "&", a bare trailing "?" is not doubled, and a fragment is
// dropped. Keys are encoded like values, and an empty list leaves the URL unchanged.
TEST(AppendQuery, JoinsPairsToTheUrl) {
  struct Case {
    const char* url;
    TextPairs query;
    const char* out;
  };
  const Case cases[] = {
      {"https://h/p", {}, "https://h/p"},
      {"https://h/p", {{"q", "a b"}}, "https://h/p?q=a%20b"},
      {"https://h/p", {{"q", "x"}, {"rows", "10"}}, "https://h/p?q=x&rows=10"},
      {"https://h/p?fixed=1", {{"q", "x"}}, "https://h/p?fixed=1&q=x"},
      {"https://h/p?", {{"q", "x"}}, "https://h/p?q=x"},
      {"https://h/p#frag", {{"q", "x"}}, "https://h/p?q=x"},
      {"https://h/p", {{"a key", "(v)"}}, "https://h/p?a%20key=(v)"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_query(c.url, c.query), c.out) << c.url;
}

TEST(HeaderParsing, Lines) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> out;
  };
  using P = std::pair<std::string, std::string>;
  // The split is at the first colon, so a colon inside the value stays. Spaces around the value
  // are trimmed. An empty name or a name with a space is rejected.
  const Case cases[] = {
      {"Content-Type: text/html\r\n", P{"Content-Type", "text/html"}},
      {"retry-after:   7  \r\n", P{"retry-after", "7"}},
      {"X-Empty:\r\n", P{"X-Empty", ""}},
      {"Location: https://h/a:b\r\n", P{"Location", "https://h/a:b"}},
      {"no colon here\r\n", std::nullopt},
      {": value\r\n", std::nullopt},
      {"Bad Name : v\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_header_line(c.line), c.out) << c.line;
}

TEST(HeaderParsing, StatusLines) {
  struct Case {
    const char* line;
    std::optional<std::uint16_t> out;
  };
  // The code must be exactly three digits after an "HTTP/" version at the very start of the line.
  // The reason phrase may be missing.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.1 404 Not Found\r\n", 404},
      {"HTTP/1.0 503\r\n", 503},
      {"HTTP/2 429 \r\n", 429},
      {"HTTP/1.1 20 OK\r\n", std::nullopt},
      {"HTTP/1.1 2000 OK\r\n", std::nullopt},
      {"Server: HTTP/1.1 200\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_status_line(c.line), c.out) << c.line;
}

// Names match without regard to case, the first match wins, and a missing name gives nullptr.
TEST(HeaderParsing, LookupIgnoresCaseAndTakesTheFirst) {
  const TextPairs headers = {{"Retry-After", "3"}, {"retry-after", "9"}, {"X-A", "1"}};
  ASSERT_NE(find_header(headers, "RETRY-AFTER"), nullptr);
  EXPECT_EQ(*find_header(headers, "RETRY-AFTER"), "3");
  EXPECT_EQ(find_header(headers, "x-b"), nullptr);
}

TEST(RetryAfter, UsableValues) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  // Only a decimal count of seconds is usable, with at most one leading "+" and spaces or tabs
  // around it. 18446744073709551615 fits in 64 bits, while one more overflows and is rejected.
  // Signs alone, negatives, fractions, dates, suffixes and stray bytes are rejected too.
  const Case cases[] = {
      {"3", 3},
      {"0", 0},
      {"+3", 3},
      {"  7  ", 7},
      {"\t7", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"5s", std::nullopt},
      {"++5", std::nullopt},
      {"5\x01", std::nullopt},
      {"5\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(RateLimitRule, StatusAndHeadersDecide) {
  enum class Want { None, Retry, Limited };
  struct Case {
    std::uint16_t status;
    TextPairs headers;
    Want want;
    std::uint64_t seconds = 0;
  };
  // 429 always retries, by default after 1 second. 403 retries when Retry-After is usable, even
  // beside a "0" remaining count. It is limited when the count is exactly "0" or Retry-After is
  // present but unusable; "00" and " 0" do not count. Other statuses never apply the rule.
  const Case cases[] = {
      {429, {}, Want::Retry, 1},
      {429, {{"Retry-After", "3"}}, Want::Retry, 3},
      {429, {{"Retry-After", "0"}}, Want::Retry, 0},
      {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, Want::Retry, 1},
      {429, {{"Retry-After", "-1"}}, Want::Retry, 1},
      {403, {{"X-RateLimit-Remaining", "0"}}, Want::Limited},
      {403, {{"X-RateLimit-Remaining", "0"}, {"Retry-After", "5"}}, Want::Retry, 5},
      {403, {{"Retry-After", "1.5"}}, Want::Limited},
      {403, {{"Retry-After", "2"}}, Want::Retry, 2},
      {403, {{"X-RateLimit-Remaining", "00"}}, Want::None},
      {403, {{"X-RateLimit-Remaining", " 0"}}, Want::None},
      {403, {}, Want::None},
      {401, {{"Retry-After", "2"}}, Want::None},
      {503, {{"Retry-After", "2"}}, Want::None},
      {200, {{"Retry-After", "2"}}, Want::None},
  };
  for (const auto& c : cases) {
    auto outcome = rate_limit_outcome(c.status, c.headers);
    // The row index is not kept, so status and header count label the failure.
    SCOPED_TRACE(testing::Message() << c.status << " with " << c.headers.size() << " headers");
    switch (c.want) {
      case Want::None:
        EXPECT_FALSE(outcome.has_value());
        break;
      case Want::Retry:
        ASSERT_TRUE(outcome && outcome->is_retry_after());
        EXPECT_EQ(outcome->retry_after_seconds(), c.seconds);
        break;
      case Want::Limited:
        ASSERT_TRUE(outcome && outcome->is_failed());
        EXPECT_EQ(outcome->failure(), FailureKind::rate_limited());
        break;
    }
  }
}

// Matching is exact and case-sensitive: lower case, or the phrase without its three dots, is not a
// challenge.
TEST(ChallengePage, ExactMarkers) {
  EXPECT_TRUE(is_challenge_page("<title>Just a moment...</title>"));
  EXPECT_TRUE(is_challenge_page("<script src=/cdn-cgi/challenge-platform/cf-chl-widget>"));
  EXPECT_FALSE(is_challenge_page("just a moment..."));
  EXPECT_FALSE(is_challenge_page("Just a moment"));
  EXPECT_FALSE(is_challenge_page("CF-CHL"));
  EXPECT_FALSE(is_challenge_page(""));
}

TEST(TransportFailure, ClassifiesClientErrors) {
  struct Case {
    CURLcode code;
    bool connect_phase;
    unsigned connect_timeout;
    FailureKind want;
    const char* text = "msg";
  };
  const FailureKind memory = out_of_memory("while sending the request");
  // A timeout in the connect phase is reported as the connect limit with its seconds, except when
  // the setting is 10. Memory failures are recognised from the error text whatever the code:
  // allocation and init failures, cipher or curve lists that could not be set, "Cannot allocate
  // memory" and "out of memory". A host name that merely contains "memory" stays unreachable.
  const Case cases[] = {
      {CURLE_PEER_FAILED_VERIFICATION, false, 10, FailureKind::certificate("msg")},
      {CURLE_SSL_CONNECT_ERROR, false, 10, FailureKind::certificate("msg")},
      {CURLE_SSL_CACERT_BADFILE, false, 10, FailureKind::certificate("msg")},
      {CURLE_COULDNT_RESOLVE_HOST, false, 10, FailureKind::unreachable("msg")},
      {CURLE_COULDNT_CONNECT, false, 10, FailureKind::unreachable("msg")},
      {CURLE_RECV_ERROR, false, 10, FailureKind::unreachable("msg")},
      {CURLE_TOO_MANY_REDIRECTS, false, 10, FailureKind::unreachable("msg")},
      {CURLE_COULDNT_RESOLVE_PROXY, false, 10, FailureKind::unreachable("msg")},
      {CURLE_FILESIZE_EXCEEDED, false, 10, FailureKind::unreachable("msg")},
      {CURLE_BAD_CONTENT_ENCODING, false, 10, FailureKind::unreachable("msg")},
      {CURLE_URL_MALFORMAT, false, 10, FailureKind::unreachable("msg")},
      {CURLE_OPERATION_TIMEDOUT, false, 5, FailureKind::timeout()},
      {CURLE_OPERATION_TIMEDOUT, true, 5, FailureKind::connect_limit(5)},
      {CURLE_OPERATION_TIMEDOUT, true, 10, FailureKind::timeout()},
      {CURLE_OPERATION_TIMEDOUT, true, 30, FailureKind::connect_limit(30)},
      // Memory the client could not get is this machine's, whatever code or library said so.
      {CURLE_OUT_OF_MEMORY, false, 10, memory},
      {CURLE_SSL_CONNECT_ERROR, false, 10, memory, "OpenSSL/3.0.19: error:0A0C0100:SSL routines::malloc failure"},
      {CURLE_SSL_CONNECT_ERROR, false, 10, memory,
       "OpenSSL/3.0.19: error:070C0100:memory buffer routines::malloc failure"},
      {CURLE_SSL_CONNECT_ERROR, false, 10, memory, "OpenSSL/3.0.19: error:10080106:BIO routines::init fail"},
      {CURLE_SSL_CONNECT_ERROR, false, 10, memory, "SSL: couldn't create a context: error:0A0C0100::malloc failure"},
      // The lists are fixed and valid: only memory keeps curl from setting them.
      {CURLE_SSL_CIPHER, false, 10, memory,
       "failed setting cipher list: ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"},
      {CURLE_SSL_CIPHER, false, 10, memory, "failed setting curves list: 'X25519:P-256:P-384'"},
      {CURLE_SSL_CIPHER, false, 10, memory, "failed setting TLS 1.3 cipher suite: TLS_AES_128_GCM_SHA256"},
      {CURLE_COULDNT_CONNECT, false, 10, memory, "Failed to connect to example.org port 443: Cannot allocate memory"},
      {CURLE_BAD_CONTENT_ENCODING, false, 10, memory, "out of memory while decoding the gzip body"},
      {CURLE_RECV_ERROR, false, 10, memory, "Out of memory"},
      // Certificates that fail for their own reasons stay certificate failures, BIO's included.
      {CURLE_PEER_FAILED_VERIFICATION, false, 10,
       FailureKind::certificate("SSL certificate problem: unable to get local issuer certificate"),
       "SSL certificate problem: unable to get local issuer certificate"},
      {CURLE_SSL_CONNECT_ERROR, false, 10,
       FailureKind::certificate("OpenSSL/3.0.19: error:0A000086:SSL routines::certificate verify failed"),
       "OpenSSL/3.0.19: error:0A000086:SSL routines::certificate verify failed"},
      {CURLE_SSL_CERTPROBLEM, false, 10,
       FailureKind::certificate("could not load PEM client certificate, BIO routines::no such file"),
       "could not load PEM client certificate, BIO routines::no such file"},
      {CURLE_SSL_CIPHER, false, 10, FailureKind::certificate("no cipher match"), "no cipher match"},
      {CURLE_BAD_CONTENT_ENCODING, false, 10, FailureKind::unreachable("corrupt gzip body: invalid distance too far"),
       "corrupt gzip body: invalid distance too far"},
      {CURLE_COULDNT_RESOLVE_HOST, false, 10, FailureKind::unreachable("Could not resolve host: memory.example"),
       "Could not resolve host: memory.example"},
  };
  // Start-up settings are shared, so the connect timeout each row needs is set in place and the
  // saved value is put back after the loop.
  const unsigned saved = settings().connect_timeout;
  for (const auto& c : cases) {
    settings_for_startup().connect_timeout = c.connect_timeout;
    EXPECT_EQ(transport_failure(TransportError{c.code, c.text, c.connect_phase}), c.want)
        << curl_easy_strerror(c.code) << " " << c.text << " connect phase " << c.connect_phase;
  }
  settings_for_startup().connect_timeout = saved;
}

// Numbers run 0 to 9 in the order listed. The display form is for users, and the diagnostic form
// names the kind with its payload.
TEST(FailureKind, DisplayAndDiagnosticForms) {
  struct Case {
    FailureKind kind;
    int number;
    const char* display;
    const char* diagnostic;
  };
  const Case cases[] = {
      {FailureKind::unreachable("dns failed"), 0, "unreachable (dns failed)", "Unreachable(\"dns failed\")"},
      {FailureKind::certificate("bad chain"), 1, "could not verify the certificate (bad chain)",
       "Certificate(\"bad chain\")"},
      {FailureKind::timeout(), 2, "timed out", "Timeout"},
      {FailureKind::connect_limit(5), 3, "did not connect within --connect-timeout (5 s)", "ConnectLimit(5)"},
      {FailureKind::rate_limited(), 4, "rate limited by the source", "RateLimited"},
      {FailureKind::unauthorized(401), 5, "rejected the credentials (HTTP 401)", "Unauthorized(401)"},
      {FailureKind::status(503), 6, "answered HTTP 503", "Status(503)"},
      {FailureKind::blocked(), 7, "sent a challenge page instead of results", "Blocked"},
      {FailureKind::shape("no hits"), 8, "returned an unexpected shape: no hits", "Shape(\"no hits\")"},
      {FailureKind::offline(), 9, "not asked (--offline)", "Offline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind.number(), c.number);
    EXPECT_EQ(c.kind.display(), c.display);
    EXPECT_EQ(c.kind.diagnostic(), c.diagnostic);
    // As an error, each kind carries its display text as the message, with no causes.
    EXPECT_EQ(c.kind.to_error().message(), c.display);
    EXPECT_TRUE(c.kind.to_error().causes().empty());
  }
}

// Newlines and other control bytes are removed from text payloads when a failure is built, so they
// cannot split a printed line.
TEST(FailureKind, TextPayloadsLoseControlCharacters) {
  EXPECT_EQ(FailureKind::unreachable("a\nb").text().find('\n'), std::string::npos);
  EXPECT_EQ(FailureKind::shape("x\x01y").text().find('\x01'), std::string::npos);
}

}  // namespace
}  // namespace quorvane::core
