// The retry rule, deadlines, caps and redirects against the fake network.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>
#include <zlib.h>

#include "core/address.h"
#include "core/answer_memory.h"
#include "core/fetch.h"
#include "core/http.h"
#include "core/json_read.h"
#include "core/query_pairs.h"
#include "support/http_fixture.h"

namespace quorvane::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixture supplies net_ (the fake network and its record of requests), env_, agent_, and
// helpers such as script_route, get, since and header used below.
class Fetch : public testing::HttpFixture {};

// Standard base64 with padding, used to place raw gzip bytes inside the JSON script. Each full
// three bytes become four characters. A leftover single byte gives two characters and "=="; two
// leftover bytes give three characters and "=". For example, "Ma" becomes "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// `size` zero bytes as gzip, made in pieces so that the test never holds them whole.
std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib wrapper.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // A single 1 MiB buffer of zeros is fed again and again, refilled whenever zlib has consumed it.
  // The last refill brings left to 0 and switches the flush mode to Z_FINISH.
  for (std::size_t left = size; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      std::size_t n = std::min(left, zeros.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Output is drained until a call leaves room in the buffer, which means deflate has produced
    // everything it can for now.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    // After the Z_FINISH pass the stream is complete, so the loop ends even though avail_in is 0.
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

std::chrono::milliseconds elapsed_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_F(Fetch, RetriesOnceAfterUnreachable) {
  // The connection is closed before any headers arrive, which counts as unreachable and is the one
  // case retried.
  const json drop = {{"drop", "before_headers"}};
  script_route("api.test", json::array({drop, {{"status", 200}, {"body", "second time lucky"}}}));
  auto start = Clock::now();
  auto body = send_with_retry(get("https://api.test/r"));
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), "second time lucky");
  // The retry comes only after a pause of at least 300 ms.
  EXPECT_GE(elapsed_since(start), 300ms);
  EXPECT_EQ(net_.http_requests().size(), 2u);

  // A fresh agent: curl sends a request again by itself when a pooled connection turns out dead.
  script_route("api.test", json::array({drop}));
  FetchRequest request = get("https://api.test/r");
  // A freshly built agent has no pooled connection, so the count below holds only this attempt and
  // its single retry.
  request.agent = build_agent();
  body = send_with_retry(request);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().kind(), FailureKind::Kind::Unreachable);
  // Two earlier requests plus two here: one attempt and one retry, both dropped, after which the
  // failure is final.
  EXPECT_EQ(net_.http_requests().size(), 4u);
}

TEST_F(Fetch, NoRetryAfterOtherFailures) {
  struct Case {
    const char* name;
    json response;
    FailureKind::Kind kind;
  };
  // A 403 whose body is the "Just a moment..." challenge is Blocked. A 403 with
  // X-RateLimit-Remaining 0 is RateLimited. A Retry-After of 5 exceeds the 4 s that is waited for,
  // and "1.5" is not usable, so neither waits. The timeout case holds the answer back past the 700
  // ms deadline.
  const Case cases[] = {
      {"503", {{"status", 503}}, FailureKind::Kind::Status},
      {"401", {{"status", 401}}, FailureKind::Kind::Unauthorized},
      {"challenge", {{"status", 403}, {"body", "Just a moment..."}}, FailureKind::Kind::Blocked},
      {"timeout", {{"status", 200}, {"delay", 2}}, FailureKind::Kind::Timeout},
      {"403 rate limited",
       {{"status", 403}, {"headers", {{"X-RateLimit-Remaining", "0"}}}},
       FailureKind::Kind::RateLimited},
      {"429 over 4 s", {{"status", 429}, {"headers", {{"Retry-After", "5"}}}}, FailureKind::Kind::RateLimited},
      {"403 unusable delay", {{"status", 403}, {"headers", {{"Retry-After", "1.5"}}}}, FailureKind::Kind::RateLimited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A second answer that would succeed is queued, so any retry would show up as a second
    // recorded request.
    script_route("api.test", json::array({c.response, {{"status", 200}, {"body", "never asked"}}}));
    const std::size_t mark = net_.http_requests().size();
    auto start = Clock::now();
    auto body = send_with_retry(get("https://api.test/n", 700ms));
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), c.kind) << body.error();
    EXPECT_EQ(since(mark).size(), 1u);
    // Finishing within 1.5 s shows no Retry-After pause was taken.
    EXPECT_LT(elapsed_since(start), 1500ms);
  }
}

TEST_F(Fetch, RetryAfterWithinFourSeconds) {
  // A zero delay is sent again at once.
  script_route("api.test", json::array({{{"status", 429}, {"headers", {{"Retry-After", "0"}}}},
                                        {{"status", 200}, {"body", "after the pause"}}}));
  auto body = send_with_retry(get("https://api.test/w"));
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), "after the pause");
  EXPECT_EQ(net_.http_requests().size(), 2u);

  // Four seconds is still waited for; a second rate limit after the wait is final.
  script_route("api.test", json::array({{{"status", 429}, {"headers", {{"Retry-After", "4"}}}},
                                        {{"status", 403}, {"headers", {{"Retry-After", "0"}}}}}));
  auto start = Clock::now();
  body = send_with_retry(get("https://api.test/w"));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), FailureKind::rate_limited());
  EXPECT_GE(elapsed_since(start), 4s);
  // Two requests from the first part and two here: the rate-limited one and its single retry.
  EXPECT_EQ(net_.http_requests().size(), 4u);
}

TEST_F(Fetch, GetJson) {
  script_route("api.test", json::array({{{"status", 200}, {"json", {{"hits", {1, 2}}}}}}));
  auto value = get_json(get("https://api.test/j"));
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), (json{{"hits", {1, 2}}}));
  auto seen = net_.http_requests();
  ASSERT_EQ(seen.size(), 1u);
  // get_json asks for application/json and sends the Accept header exactly once.
  EXPECT_EQ(header(seen[0], "accept"), "application/json");
  EXPECT_EQ(header_count(seen[0], "accept"), 1);

  script_route("api.test", json::array({{{"status", 200}, {"body", "<html><body>maintenance</body></html>"}}}));
  value = get_json(get("https://api.test/j"));
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().kind(), FailureKind::Kind::Shape);
  EXPECT_EQ(value.error().text().rfind("not JSON: ", 0), 0u) << value.error().text();

  script_route("api.test", json::array({{{"status", 404}, {"body", "{}"}}}));
  value = get_json(get("https://api.test/j"));
  ASSERT_FALSE(value.ok());
  // A 404 fails as a status error even though its body is valid JSON.
  EXPECT_EQ(value.error(), FailureKind::status(404));
}

TEST_F(Fetch, GetJsonNeverQuotesAKeyThatTheAnswerEchoes) {
  // The reader's words quote the token it stopped in; an answer may repeat the request's URL.
  const std::string key = "0123456789abcdef0123456789abcdef";
  // Each body is broken JSON whose failing token contains the key, the way an answer may echo the
  // request's URL or headers.
  const std::string bodies[] = {
      "\"https://api.test/j?api_key=" + key + "&file_type=json",
      "[\"" + key + "\" x",
      "{\"token\": \"Bearer " + key + "\"",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    script_route("api.test", json::array({{{"status", 200}, {"body", body}}}));
    core::FetchRequest request = get("https://api.test/j");
    // The key is sent both as a plain query pair and as a marked credential header.
    request.query.emplace_back("api_key", key);
    request = with_credential_header(std::move(request), "X-Api-Key", key);
    auto value = get_json(std::move(request));
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().kind(), FailureKind::Kind::Shape);
    EXPECT_TRUE(value.error().text().starts_with("not JSON: ")) << value.error().text();
    // The displayed error must not contain the key, however the parse failure is worded.
    EXPECT_EQ(value.error().display().find(key), std::string::npos) << value.error().display();
  }
}

TEST_F(Fetch, SlowAnswersHitTheDeadline) {
  struct Case {
    const char* name;
    json response;
  };
  // One answer stalls before its headers and the other after them; both must be cut off by the
  // same 1 s deadline.
  const Case cases[] = {
      {"slow headers", {{"status", 200}, {"body", "late"}, {"delay", 3}}},
      {"slow body", {{"status", 200}, {"body", "late body"}, {"body_delay", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_route("api.test", json::array({c.response}));
    auto start = Clock::now();
    SendOutcome got = send_once(get("https://api.test/slow", 1s));
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_EQ(got.failure(), FailureKind::timeout());
    // Under 2.5 s shows the deadline, and not the 3 s delay, ended each attempt.
    EXPECT_LT(elapsed_since(start), 2500ms);
  }
}

TEST_F(Fetch, ConnectPhaseTimeouts) {
  struct Case {
    unsigned connect_timeout;
    std::chrono::milliseconds deadline;
    FailureKind want;
  };
  // The host delays its connection by 5 s. When connect_timeout (in seconds) ends before the
  // deadline, the failure is connect_limit; when the deadline comes first, it is a timeout.
  // Example: 1 s against a 600 ms deadline gives timeout.
  const Case cases[] = {
      {1, 4s, FailureKind::connect_limit(1)},
      {10, 1s, FailureKind::timeout()},
      {1, 600ms, FailureKind::timeout()},
  };
  script_route("slow.test", json::array({{{"status", 200}}}), {{"slow.test", {{"connect_delay", 5}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect_timeout);
    // The setting is changed before a fresh agent is built for the request.
    settings_for_startup().connect_timeout = c.connect_timeout;
    FetchRequest request = get("https://slow.test/", c.deadline);
    request.agent = build_agent();
    auto start = Clock::now();
    SendOutcome got = send_once(request);
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_EQ(got.failure(), c.want);
    EXPECT_LT(elapsed_since(start), 2500ms);
  }
  EXPECT_EQ(FailureKind::connect_limit(1).display(), "did not connect within --connect-timeout (1 s)");
  // No connection completed in any case, so no HTTP request was recorded.
  EXPECT_TRUE(net_.http_requests().empty());
}

TEST_F(Fetch, BodyCaps) {
  // Over the decoded cap once inflated, from a fraction of a megabyte on the wire.
  script_route("api.test",
               json::array({{{"status", 200}, {"raw_gzip_base64", base64(gzip_of_zeros(body_decoded_limit + 1))}}}));
  SendOutcome got = send_once(get("https://api.test/bomb", 20s));
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure(), FailureKind::unreachable("decoded response body exceeds the limit of 128 MiB"));

  // A plain body one byte over body_wire_limit fails on the wire limit of 64 MiB.
  script_route("api.test", json::array({{{"status", 200}, {"body", std::string(body_wire_limit + 1, 'a')}}}));
  got = send_once(get("https://api.test/huge", 20s));
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure(), FailureKind::unreachable("response body exceeds the limit of 64 MiB"));
}

// A body within the wire cap can still describe a tree of gigabytes; the reader stops at its bounds,
// and the pool's charge is given back, so the next answer is read as usual.
TEST_F(Fetch, JsonTreesAreBounded) {
  // depth opening brackets followed by depth closing ones, nesting exactly depth levels.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string many = "[0";
  for (std::size_t i = 2; i < max_json_values; ++i) many += ",0";  // with the array, the bound
  // The last case reaches 2 + max_json_depth levels of brackets before the stray 'x'. The depth
  // failure is reported rather than the syntax error, because the bounds are checked first.
  const struct {
    const char* name;
    std::string body;
    std::optional<FailureKind> failure;  // none: the answer reads
  } cases[] = {
      {"nesting at the bound", nested(max_json_depth), std::nullopt},
      {"nesting past the bound", nested(max_json_depth + 1),
       FailureKind::unreachable("the answer nests deeper than 127 levels")},
      {"values at the bound", many + "]", std::nullopt},
      {"values past the bound", many + ",0]",
       FailureKind::unreachable("the answer holds more than 4000000 JSON values")},
      {"bounds are checked before the syntax", "[[0,0," + std::string(max_json_depth, '[') + "x",
       FailureKind::unreachable("the answer nests deeper than 127 levels")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_route("api.test", json::array({{{"status", 200}, {"body", c.body}}}));
    auto value = get_json(get("https://api.test/j", 20s));
    if (c.failure) {
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error(), *c.failure);
      // After a failed read the memory charge is given back, so the thread holds nothing.
      EXPECT_EQ(this_thread_answer().held(), 0u);
    } else {
      ASSERT_TRUE(value.ok()) << value.error().display();
      // A successful read keeps its charge while the value is alive.
      EXPECT_GT(this_thread_answer().held(), 0u);
    }
  }
}

TEST_F(Fetch, RedirectsAtMostTen) {
  json routes = json::array();
  // Routes r0 to r10 each redirect to the next path, and r11 answers with the body.
  for (int i = 0; i <= 11; ++i) {
    json response = i < 11 ? json{{"status", 302}, {"redirect", "/r" + std::to_string(i + 1)}}
                           : json{{"status", 200}, {"body", "the end"}};
    routes.push_back({{"host", "api.test"}, {"path", "/r" + std::to_string(i)}, {"responses", {response}}});
  }
  net_.script({{"routes", routes}});
  // Ten redirects are followed.
  SendOutcome got = send_once(get("https://api.test/r1"));
  ASSERT_TRUE(got.is_body()) << got;
  EXPECT_EQ(got.body(), "the end");
  EXPECT_EQ(net_.http_requests().size(), 11u);
  // The eleventh is not.
  got = send_once(get("https://api.test/r0"));
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure(), FailureKind::unreachable("too many redirects (more than 10)"));
  auto seen = net_.http_requests();
  ASSERT_EQ(seen.size(), 22u);
  EXPECT_EQ(seen.back()["path"], "/r10");
}

TEST_F(Fetch, RedirectsAndCredentials) {
  net_.script({{"routes",
                {{{"host", "a.test"}, {"path", "/same"}, {"responses", {{{"status", 301}, {"redirect", "/landed"}}}}},
                 {{"host", "a.test"},
                  {"path", "/other"},
                  {"responses", {{{"status", 307}, {"redirect", "https://b.test/landed"}}}}},
                 {{"host", "a.test"},
                  {"path", "/port"},
                  {"responses", {{{"status", 302}, {"redirect", "https://a.test:8443/landed"}}}}},
                 {{"host", "a.test"},
                  {"path", "/plain"},
                  {"responses", {{{"status", 302}, {"redirect", "http://a.test/landed"}}}}},
                 {{"host", "a.test:8443"}, {"path", "/landed"}, {"responses", {{{"status", 200}, {"body", "a8443"}}}}},
                 {{"host", "a.test"}, {"path", "/landed"}, {"responses", {{{"status", 200}, {"body", "a"}}}}},
                 {{"host", "b.test"}, {"path", "/landed"}, {"responses", {{{"status", 200}, {"body", "b"}}}}}}}});
  env_.set("HTTP_PROXY", net_.proxy_url());  // the plain http hop goes through the same proxy
  struct Case {
    const char* path;
    bool keyed;
    std::optional<std::string> body;  // else refused
    bool key_arrives;
  };
  // Both credentials go with a redirect only to the same host and port; another host or a new port
  // drops them. A hop to plain http is refused when credentials are present and followed when
  // there are none.
  const Case cases[] = {
      {"/same", true, "a", true},      {"/other", true, "b", false},
      {"/port", true, "a8443", false}, {"/plain", true, std::nullopt, false},
      {"/plain", false, "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << (c.keyed ? " with key" : " without key"));
    const std::size_t mark = net_.http_requests().size();
    FetchRequest request = get(std::string("https://a.test") + c.path);
    request.headers = {{"X-Other", "kept"}};
    if (c.keyed) {
      request = with_credential_header(std::move(request), "X-API-Key", "SECRET-KEY-1");
      request = with_header(std::move(request), "Authorization", "Bearer SECRET-TOKEN-2");
    }
    SendOutcome got = send_once(request);
    auto seen = since(mark);
    if (!c.body) {
      ASSERT_TRUE(got.is_failed()) << got;
      EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
      EXPECT_NE(got.failure().text().find("https to plain http"), std::string::npos) << got.failure().text();
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    ASSERT_TRUE(got.is_body()) << got;
    EXPECT_EQ(got.body(), *c.body);
    ASSERT_EQ(seen.size(), 2u);
    // The ordinary header is kept on every hop.
    EXPECT_EQ(header(seen[1], "x-other"), "kept");
    if (c.keyed) {
      EXPECT_EQ(header(seen[0], "x-api-key"), "SECRET-KEY-1");
      // A header missing from a recorded request reads as "<absent>".
      EXPECT_EQ(header(seen[1], "x-api-key") != "<absent>", c.key_arrives);
      EXPECT_EQ(header(seen[1], "authorization") != "<absent>", c.key_arrives);
    }
  }
}

TEST_F(Fetch, RedirectsChangeTheMethodAsBrowsersDo) {
  net_.script({{"routes",
                {{{"host", "api.test"}, {"path", "/303"}, {"responses", {{{"status", 303}, {"redirect", "/to"}}}}},
                 {{"host", "api.test"}, {"path", "/307"}, {"responses", {{{"status", 307}, {"redirect", "/to"}}}}},
                 {{"host", "api.test"}, {"path", "/to"}, {"responses", {{{"status", 200}, {"body", "ok"}}}}}}}});
  // A 303 turns the POST into a GET without a body. A 307 keeps the method and the JSON body,
  // which is sent with two-space indentation.
  for (const auto& [path, method, body] :
       {std::tuple{"/303", "GET", ""}, std::tuple{"/307", "POST", "{\n  \"a\": 1\n}"}}) {
    SCOPED_TRACE(path);
    const std::size_t mark = net_.http_requests().size();
    FetchRequest request = get(std::string("https://api.test") + path);
    request.method = Method::Post;
    request.body = json{{"a", 1}};
    ASSERT_TRUE(send_once(request).is_body());
    auto seen = since(mark);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["method"], method);
    EXPECT_EQ(seen[1]["body"], body);
  }
}

TEST_F(Fetch, FailureTextsKeepSecretsOut) {
  const std::string key = "QUERYKEY0123456789";
  const std::string token = "HEADERTOKEN987654";
  env_.set("NO_PROXY", "127.0.0.1");  // a refused connection of our own, not the proxy's answer
  agent_ = build_agent();
  net_.script({{"routes",
                {{{"host", "api.test"}, {"responses", {{{"drop", "before_headers"}}}}},
                 {{"host", "loop.test"}, {"responses", {{{"status", 302}, {"redirect", "/again?api_key=" + key}}}}}}},
               {"hosts", {{"bad.test", {{"cert", "wrong_host"}}}}}});
  struct Case {
    const char* name;
    std::string url;
  };
  // Each case fails a different way: a dropped connection, a redirect loop whose location carries
  // the key, a certificate for the wrong host, a refused port, an address with a space, broken
  // user info, and an unsupported scheme with the key in its user info.
  const Case cases[] = {
      {"dropped", "https://api.test/x"},
      {"redirect loop", "https://loop.test/x"},
      {"wrong certificate", "https://bad.test/x"},
      {"refused", "http://127.0.0.1:1/x"},
      {"malformed", "https://exa mple.test/x?api_key=" + key},
      {"user info", "https://user:" + key + "@[::1/x"},
      {"other scheme", "ftp://user:" + key + "@api.test/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FetchRequest request = get(c.url);
    request.query = {{"api_key", key}, {"q", "ocean"}};
    request = with_header(std::move(request), "Authorization", "Bearer " + token);
    auto got = send_with_retry(request);
    ASSERT_FALSE(got.ok());
    const std::string text = got.error().display();
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    // Even the parameter name api_key must not appear in the displayed text.
    EXPECT_EQ(text.find("api_key"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quorvane::core

namespace quorvane::core {
namespace {

// A name of this machine other than "localhost" that resolves to a loopback address, for a
// redirect that only the address connected gives away; empty when there is none.
std::string loopback_alias() {
  char name[256] = {};
  // The size passed is one less than the buffer, so a terminating nul always remains.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  // Names that address_kind does not class as Public are passed over.
  if (address_kind(name) != AddressKind::Public) return {};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  // loopback stays true only if resolution returned at least one address and every address is a
  // loopback one.
  bool loopback = found != nullptr;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    loopback = loopback && address_kind(at->ai_addr, at->ai_addrlen) == AddressKind::Loopback;
  }
  freeaddrinfo(found);
  return loopback ? std::string(name) : std::string();
}

TEST_F(Fetch, RedirectsFromAPublicAddressStayOutside) {
  const std::string port = std::to_string(net_.port());
  const std::string alias = loopback_alias();
  // The plain http hops would otherwise go to the proxy; these go straight to the fake network.
  env_.set("HTTP_PROXY", net_.proxy_url());
  // The alias also bypasses the proxy, so that only the address actually connected can show where
  // it leads.
  env_.set("NO_PROXY", "127.0.0.1,::1" + (alias.empty() ? std::string() : "," + alias));
  agent_ = build_agent();
  struct Case {
    const char* name;
    std::string location;
    std::string refused;  // what the failure names, empty when the redirect is followed
  };
  // Each written form of loopback, whether hex, a single number or IPv4-mapped, must be
  // recognised. Link-local, private, unique-local and unspecified targets are refused too. Only
  // the public host is followed.
  const std::vector<Case> cases = {
      {"loopback", "http://127.0.0.1:" + port + "/internal",
       "refused a redirect from a public address to 127.0.0.1 (loopback)"},
      {"loopback in hex", "http://0x7f.1:" + port + "/internal",
       "refused a redirect from a public address to 127.0.0.1 (loopback)"},
      {"loopback as a number", "http://2130706433:" + port + "/internal",
       "refused a redirect from a public address to 127.0.0.1 (loopback)"},
      {"IPv6 loopback", "http://[::1]:" + port + "/internal",
       "refused a redirect from a public address to [::1] (loopback)"},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]:" + port + "/internal", "(loopback)"},
      {"localhost", "http://localhost:" + port + "/internal",
       "refused a redirect from a public address to localhost (loopback)"},
      {"metadata", "http://169.254.169.254/latest/meta-data/",
       "refused a redirect from a public address to 169.254.169.254 (link-local)"},
      {"private", "https://10.0.0.7/x", "refused a redirect from a public address to 10.0.0.7 (private)"},
      {"unique-local", "https://[fd00::7]/x", "refused a redirect from a public address to [fd00::7] (unique-local)"},
      {"unspecified", "http://0.0.0.0:" + port + "/internal", "(unspecified)"},
      {"public", "https://b.test/landed", ""},
  };
  std::vector<json> routes = {{{"host", "b.test"}, {"responses", {{{"status", 200}, {"body", "outside"}}}}}};
  // The loopback names answer "inside", so a redirect wrongly followed would appear as a second
  // recorded request.
  for (const char* host : {"127.0.0.1", "localhost", "::1", "[::1]"}) {
    routes.push_back({{"host", host}, {"responses", {{{"status", 200}, {"body", "inside"}}}}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json scenario_routes =
        json::array({{{"host", "a.test"}, {"responses", {{{"status", 302}, {"redirect", c.location}}}}}});
    for (const auto& route : routes) scenario_routes.push_back(route);
    net_.script({{"routes", scenario_routes}});
    const std::size_t mark = net_.http_requests().size();
    SendOutcome got = send_once(get("https://a.test/page"));
    auto seen = since(mark);
    if (c.refused.empty()) {
      ASSERT_TRUE(got.is_body()) << got;
      EXPECT_EQ(seen.size(), 2u);
      continue;
    }
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
    EXPECT_NE(got.failure().text().find(c.refused), std::string::npos) << got.failure().text();
    // The public page alone was asked; nothing reached the inside.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/page");
  }

  // The remaining check needs a machine name that resolves to loopback; without one the test stops
  // here.
  if (alias.empty()) GTEST_SKIP() << "no name of this machine resolves to a loopback address";
  // A name that only the address connected gives away, reached without the proxy.
  net_.script({{"routes",
                {{{"host", "a.test"},
                  {"responses", {{{"status", 302}, {"redirect", "http://" + alias + ":" + port + "/internal"}}}}},
                 {{"host", alias}, {"responses", {{{"status", 200}, {"body", "inside"}}}}}}}});
  const std::size_t mark = net_.http_requests().size();
  SendOutcome got = send_once(get("https://a.test/page"));
  ASSERT_TRUE(got.is_failed()) << got;
  // The message names the alias and then the loopback address it resolved to.
  EXPECT_NE(got.failure().text().find("refused a redirect from a public address to " + alias + " at 127."),
            std::string::npos)
      << got.failure().text();
  EXPECT_EQ(since(mark).size(), 1u);
}

TEST_F(Fetch, RequestsThatStartInsideMayStayInside) {
  // The user named a loopback address: its redirects to loopback addresses are followed.
  const std::string base = "http://127.0.0.1:" + std::to_string(net_.port());
  // Both names bypass the proxy, so each hop reaches the fake network on its own port.
  env_.set("NO_PROXY", "127.0.0.1,localhost");
  agent_ = build_agent();
  net_.script(
      {{"routes",
        {{{"host", "127.0.0.1"},
          {"path", "/first"},
          {"responses",
           {{{"status", 302}, {"redirect", "http://localhost:" + std::to_string(net_.port()) + "/second"}}}}},
         {{"host", "localhost"}, {"path", "/second"}, {"responses", {{{"status", 200}, {"body", "inside"}}}}}}}});
  SendOutcome got = send_once(get(base + "/first"));
  ASSERT_TRUE(got.is_body()) << got;
  EXPECT_EQ(got.body(), "inside");
}

TEST_F(Fetch, LinkLocalAddressesWhenTheRequestRefusesThem) {
  env_.set("NO_PROXY", "127.0.0.1");
  agent_ = build_agent();
  net_.script({{"routes",
                {{{"host", "a.test"},
                  {"path", "/meta"},
                  {"responses", {{{"status", 302}, {"redirect", "http://[fe80::1]/x"}}}}},
                 {{"host", "127.0.0.1"},
                  {"path", "/meta"},
                  {"responses", {{{"status", 302}, {"redirect", "http://169.254.169.254/x"}}}}},
                 {{"host", "169.254.169.254"}, {"responses", {{{"status", 200}, {"body", "credentials"}}}}}}}});
  struct Case {
    std::string url;
    bool refuse_link_local;
    std::string refused;
  };
  const std::string inside = "http://127.0.0.1:" + std::to_string(net_.port()) + "/meta";
  // With refuse_link_local set, a link-local address is refused even when named directly,
  // including in hex form. A public start redirecting to fe80::1 is refused as a
  // public-to-link-local redirect. A loopback start is refused only once its redirect reaches a
  // link-local address.
  const Case cases[] = {
      {"http://169.254.169.254/latest", true, "refused to fetch from 169.254.169.254 (link-local"},
      {"http://0xa9fea9fe/latest", true, "refused to fetch from 169.254.169.254 (link-local"},
      {"https://a.test/meta", true, "refused a redirect from a public address to [fe80::1] (link-local)"},
      // From the inside a redirect is the user's own business, unless link-local is refused.
      {inside, true, "refused to fetch from 169.254.169.254 (link-local"},
      // Named directly and not refused: fetched as always (through the proxy, which knows the route).
      {"http://169.254.169.254/latest", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t mark = net_.http_requests().size();
    FetchRequest request = get(c.url);
    request.refuse_link_local = c.refuse_link_local;
    SendOutcome got = send_once(request);
    if (c.refused.empty()) {
      ASSERT_TRUE(got.is_body()) << got;
      continue;
    }
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_NE(got.failure().text().find(c.refused), std::string::npos) << got.failure().text();
    // In no refused case did any recorded request reach 169.254.169.254.
    for (const auto& seen : since(mark)) EXPECT_NE(seen["host"], "169.254.169.254");
  }
}

// A key makes a redirect to plain http a refusal wherever it is named, however short its value.
TEST_F(Fetch, PlainRedirectRefusedWhereverAKeyIsNamed) {
  net_.script({{"routes",
                {{{"host", "a.test"},
                  {"path", "/plain"},
                  {"responses", {{{"status", 302}, {"redirect", "http://a.test/landed"}}}}},
                 {{"host", "a.test"}, {"path", "/landed"}, {"responses", {{{"status", 200}, {"body", "a"}}}}}}}});
  env_.set("HTTP_PROXY", net_.proxy_url());
  struct Case {
    const char* name;
    FetchRequest request;
    bool refused;
  };
  // Key names are recognised in any case and when percent-encoded. Marked credentials count
  // however short their value, and so do names such as X-Auth-Token or access_token. keyword and
  // keywords are not taken for keys.
  const Case cases[] = {
      {"in the URL's own query", get("https://a.test/plain?format=json&API-Key=URLKEY1234"), true},
      {"percent-encoded in the URL's own query", get("https://a.test/plain?api%5Fkey=URLKEY1234"), true},
      {"a marked header with a short value", with_credential_header(get("https://a.test/plain"), "X-Service", "k"),
       true},
      {"a marked query pair with a short value", with_credential_query(get("https://a.test/plain"), "t", "ab"), true},
      {"a header named like a key", with_header(get("https://a.test/plain"), "X-Auth-Token", "abc"), true},
      {"a query pair named like a key", add_query(get("https://a.test/plain"), "access_token", "abc"), true},
      {"no key at all", add_query(get("https://a.test/plain?keyword=sea"), "keywords", "ice"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendOutcome got = send_once(c.request);
    if (!c.refused) {
      ASSERT_TRUE(got.is_body()) << got;
      EXPECT_EQ(got.body(), "a");
      continue;
    }
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_NE(got.failure().text().find("https to plain http"), std::string::npos) << got.failure().text();
  }
}

TEST_F(Fetch, QueryKeysStayOnTheirHost) {
  const std::string key = "QUERYKEY-0123456789";
  const std::string repeated = "search_text=gdp&api_key=" + key + "&file_type=json";
  net_.script({{"routes",
                {{{"host", "a.test"},
                  {"path", "/same"},
                  {"responses", {{{"status", 302}, {"redirect", "/landed?" + repeated}}}}},
                 {{"host", "a.test"},
                  {"path", "/other"},
                  {"responses", {{{"status", 302}, {"redirect", "https://b.test/landed?" + repeated}}}}},
                 {{"host", "a.test"},
                  {"path", "/renamed"},
                  {"responses", {{{"status", 307}, {"redirect", "https://b.test/landed?k=" + key + "&x=1#top"}}}}},
                 {{"host", "a.test"},
                  {"path", "/port"},
                  {"responses", {{{"status", 302}, {"redirect", "https://a.test:8443/landed?api_key=" + key}}}}},
                 {{"host", "a.test"},
                  {"path", "/plain"},
                  {"responses", {{{"status", 302}, {"redirect", "http://a.test/landed"}}}}},
                 {{"host", "a.test:8443"}, {"responses", {{{"status", 200}, {"body", "a8443"}}}}},
                 {{"host", "a.test"}, {"path", "/landed"}, {"responses", {{{"status", 200}, {"body", "a"}}}}},
                 {{"host", "b.test"}, {"path", "/landed"}, {"responses", {{{"status", 200}, {"body", "b"}}}}}}}});
  env_.set("HTTP_PROXY", net_.proxy_url());
  struct Case {
    const char* path;
    std::optional<std::string> query;  // what the second hop asks for; none: refused
  };
  // On the same host the whole redirect query is kept, key included. Another host loses api_key
  // and keeps the rest. /renamed drops the pair carrying the credential's value under another
  // name, and the fragment is never sent. The new port leaves an empty query, and /plain is
  // refused.
  const Case cases[] = {
      {"/same", repeated},      {"/other", "search_text=gdp&file_type=json"}, {"/renamed", "x=1"}, {"/port", ""},
      {"/plain", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t mark = net_.http_requests().size();
    FetchRequest request = get(std::string("https://a.test") + c.path);
    request = with_credential_query(std::move(request), "token_of_the_service", key);
    SendOutcome got = send_once(request);
    auto seen = since(mark);
    ASSERT_GE(seen.size(), 1u);
    // The first hop always carries the marked credential query pair.
    EXPECT_EQ(seen[0]["query"], "token_of_the_service=" + key);
    if (!c.query) {
      ASSERT_TRUE(got.is_failed()) << got;
      EXPECT_NE(got.failure().text().find("https to plain http"), std::string::npos) << got.failure().text();
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    ASSERT_TRUE(got.is_body()) << got;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["query"], *c.query);
  }
}

TEST_F(Fetch, NotJsonSaysWhereInOurOwnWords) {
  // An EBI-style request: its format=json is no credential and must not mask words of the text.
  script_route("api.test", json::array({{{"status", 200}, {"body", "<!DOCTYPE html><html>busy</html>"}}}));
  FetchRequest request = get("https://api.test/ebisearch/ws/rest/x");
  request.query = {{"query", "ocean"}, {"format", "json"}, {"size", "10"}};
  auto value = get_json(request);
  ASSERT_FALSE(value.ok());
  // The failure gives the offending character and its byte position in the code's own wording.
  EXPECT_EQ(value.error(), FailureKind::shape("not JSON: unexpected '<' at byte 1"));
  const std::string display = value.error().display();
  // None of these strings may appear in the displayed error, including the library's own phrasing
  // and any masking stars.
  for (const char* absent : {"***", "exception", "parse_error", "last read"}) {
    EXPECT_EQ(display.find(absent), std::string::npos) << display;
  }
}

}  // namespace
}  // namespace quorvane::core
