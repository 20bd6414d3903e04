// send_once against the fake network: what comes back and what the service saw.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "core/fetch.h"
#include "core/http.h"
#include "core/machine_limits.h"
#include "support/http_fixture.h"

namespace quorvane::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test scripts the fake network's answers per host and reads back the requests it recorded.
class SendOnce : public testing::HttpFixture {};

// Renders an outcome through its stream operator, so outcomes are compared by their printed form
// and a mismatch shows readable text.
std::string describe(const SendOutcome& outcome) {
  std::ostringstream text;
  text << outcome;
  return text.str();
}

TEST_F(SendOnce, StatusesAndBodies) {
  struct Case {
    const char* name;
    json response;
    SendOutcome want;
  };
  // 401 and 403 mean rejected credentials unless the body holds a challenge marker. Every 1xx and
  // 3xx, including a redirect without Location, is a status failure rather than being followed.
  // Bad UTF-8 in a body is replaced rather than rejected.
  const Case cases[] = {
      {"2xx body", {{"status", 200}, {"body", "hello"}}, SendOutcome::body("hello")},
      {"201", {{"status", 201}, {"body", "made"}}, SendOutcome::body("made")},
      {"204 empty", {{"status", 204}}, SendOutcome::body("")},
      {"UTF-8", {{"status", 200}, {"body", "Zürich 日本 😀"}}, SendOutcome::body("Zürich 日本 😀")},
      {"invalid UTF-8",
       {{"status", 200}, {"body_base64", "Yf9i"}},
       SendOutcome::body("a\xEF\xBF\xBD"
                         "b")},
      {"surrogate bytes",
       {{"status", 200}, {"body_base64", "7aCA"}},
       SendOutcome::body("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"chunked", {{"status", 200}, {"body", "in two chunks"}, {"chunked", true}}, SendOutcome::body("in two chunks")},
      {"401",
       {{"status", 401}, {"body", "{\"error\":\"bad key\"}"}},
       SendOutcome::failed(FailureKind::unauthorized(401))},
      {"403", {{"status", 403}, {"body", "forbidden"}}, SendOutcome::failed(FailureKind::unauthorized(403))},
      {"403 challenge",
       {{"status", 403}, {"body", "<title>Just a moment...</title>"}},
       SendOutcome::failed(FailureKind::blocked())},
      {"401 challenge",
       {{"status", 401}, {"body", "<div id=cf-chl-widget>"}},
       SendOutcome::failed(FailureKind::blocked())},
      {"403 remaining 00",
       {{"status", 403}, {"headers", {{"X-RateLimit-Remaining", "00"}}}, {"body", "no"}},
       SendOutcome::failed(FailureKind::unauthorized(403))},
      {"404", {{"status", 404}, {"body", "not here"}}, SendOutcome::failed(FailureKind::status(404))},
      {"500", {{"status", 500}}, SendOutcome::failed(FailureKind::status(500))},
      {"503", {{"status", 503}, {"body", "down"}}, SendOutcome::failed(FailureKind::status(503))},
      {"101", {{"status", 101}}, SendOutcome::failed(FailureKind::status(101))},
      {"300 unfollowed", {{"status", 300}, {"body", "choose"}}, SendOutcome::failed(FailureKind::status(300))},
      {"302 without Location", {{"status", 302}}, SendOutcome::failed(FailureKind::status(302))},
      {"304", {{"status", 304}}, SendOutcome::failed(FailureKind::status(304))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row replaces the route's script with its single response.
    script_route("api.test", json::array({c.response}));
    // The fake network keeps every request since the fixture began, so the count before the send
    // lets since(mark) return only this row's requests.
    const std::size_t mark = net_.http_requests().size();
    SendOutcome got = send_once(get("https://api.test/search"));
    EXPECT_EQ(describe(got), describe(c.want));
    // Bodies are also compared directly, byte for byte, beside the printed form.
    if (got.is_body() && c.want.is_body()) {
      EXPECT_EQ(got.body(), c.want.body());
    }
    auto seen = since(mark);
    // Exactly one request per send: send_once never retries on its own.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["url"], "https://api.test/search");
    // These defaults go out when the caller sets none: the program's user agent, any media type,
    // and gzip as the only encoding.
    EXPECT_EQ(header(seen[0], "user-agent"), user_agent_text());
    EXPECT_EQ(header(seen[0], "accept"), "*/*");
    EXPECT_EQ(header(seen[0], "accept-encoding"), "gzip");
  }
}

TEST_F(SendOnce, RateLimitRule) {
  struct Case {
    const char* name;
    int status;
    json headers;
    SendOutcome want;
  };
  // 429 always asks for a retry, falling back to 1 second when Retry-After is missing or unusable
  // ("-1", "1.5", a date). 403 retries only with a usable Retry-After; a bare "0" remaining count
  // or an unusable Retry-After makes it a rate-limit failure.
  const Case cases[] = {
      {"429 bare", 429, json::object(), SendOutcome::retry_after(1)},
      {"429 +3", 429, {{"Retry-After", "+3"}}, SendOutcome::retry_after(3)},
      {"429 0", 429, {{"Retry-After", "0"}}, SendOutcome::retry_after(0)},
      {"429 5", 429, {{"Retry-After", "5"}}, SendOutcome::retry_after(5)},
      {"429 spaced 7", 429, {{"Retry-After", " 7 "}}, SendOutcome::retry_after(7)},
      {"429 -1", 429, {{"Retry-After", "-1"}}, SendOutcome::retry_after(1)},
      {"429 1.5", 429, {{"Retry-After", "1.5"}}, SendOutcome::retry_after(1)},
      {"429 date", 429, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, SendOutcome::retry_after(1)},
      {"403 remaining 0", 403, {{"X-RateLimit-Remaining", "0"}}, SendOutcome::failed(FailureKind::rate_limited())},
      {"403 5", 403, {{"Retry-After", "5"}}, SendOutcome::retry_after(5)},
      {"403 0", 403, {{"Retry-After", "0"}}, SendOutcome::retry_after(0)},
      {"403 -1", 403, {{"Retry-After", "-1"}}, SendOutcome::failed(FailureKind::rate_limited())},
      {"403 date",
       403,
       {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
       SendOutcome::failed(FailureKind::rate_limited())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body would be a challenge page; the headers alone decide.
    script_route("api.test",
                 json::array({{{"status", c.status}, {"headers", c.headers}, {"body", "Just a moment..."}}}));
    // Rate-limit headers decide before the challenge-page body is looked at; otherwise the 403
    // rows would come out as blocked.
    const std::size_t mark = net_.http_requests().size();
    EXPECT_EQ(describe(send_once(get("https://api.test/x"))), describe(c.want));
    EXPECT_EQ(since(mark).size(), 1u);
  }
}

TEST_F(SendOnce, QueryPairsArrivePercentEncoded) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}));
  FetchRequest request = get("https://api.test/s?fixed=1");
  // Added pairs follow the URL's own query after "&". Space becomes %20 rather than "+", the
  // listed punctuation stays as is, and an empty value still sends "empty=".
  request.query = {{"q", "ocean temp & salinity=+/ä"}, {"keep", "!()*-._~"}, {"empty", ""}};
  ASSERT_TRUE(send_once(request).is_body());
  auto seen = net_.http_requests();
  ASSERT_EQ(seen.size(), 1u);
  // "ä" goes out as its two UTF-8 bytes, %C3%A4.
  EXPECT_EQ(seen[0]["query"], "fixed=1&q=ocean%20temp%20%26%20salinity%3D%2B%2F%C3%A4&keep=!()*-._~&empty=");
}

// Caller headers are sent in the order given and duplicates are kept, but a caller's Accept or
// User-Agent replaces the default instead of joining it.
TEST_F(SendOnce, HeadersAreAddedInOrderAndDefaultsYield) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}));
  FetchRequest request = get("https://api.test/h");
  request.headers = {
      {"X-Twice", "1"}, {"Accept", "text/html"}, {"X-Twice", "2"}, {"User-Agent", "mine"}, {"X-Empty", ""}};
  ASSERT_TRUE(send_once(request).is_body());
  auto seen = net_.http_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_count(seen[0], "x-twice"), 2);
  EXPECT_EQ(header_count(seen[0], "accept"), 1);
  EXPECT_EQ(header(seen[0], "accept"), "text/html");
  EXPECT_EQ(header_count(seen[0], "user-agent"), 1);
  EXPECT_EQ(header(seen[0], "user-agent"), "mine");
  EXPECT_EQ(header(seen[0], "x-empty"), "");
  // "<absent>" is the fixture's answer for a header that was not sent. No Expect header is added.
  EXPECT_EQ(header(seen[0], "expect"), "<absent>");
}

TEST_F(SendOnce, BodiesOfPostAndGet) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}));
  const json value = {{"query", "ocean"}, {"rows", 2}};
  struct Case {
    const char* name;
    Method method;
    std::optional<json> body;
    TextPairs headers;
    std::string sent_body;
    std::string content_type;
  };
  // A POST body is the JSON value indented by two spaces, sent with a UTF-8 JSON content type
  // unless the caller gives one. A POST with no value sends an empty body with no type. A GET
  // never sends the body.
  const Case cases[] = {
      {"POST JSON", Method::Post, value, {}, value.dump(2), "application/json; charset=utf-8"},
      {"POST own type",
       Method::Post,
       value,
       {{"Content-Type", "application/vnd.api+json"}},
       value.dump(2),
       "application/vnd.api+json"},
      {"POST nothing", Method::Post, std::nullopt, {}, "", "<absent>"},
      {"GET ignores body", Method::Get, value, {}, "", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = net_.http_requests().size();
    FetchRequest request = get("https://api.test/p");
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    ASSERT_TRUE(send_once(request).is_body());
    auto seen = since(mark);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], c.method == Method::Post ? "POST" : "GET");
    EXPECT_EQ(seen[0]["body"], c.sent_body);
    // Exactly one Content-Type, never the default beside the caller's.
    EXPECT_EQ(header_count(seen[0], "content-type"), c.content_type == "<absent>" ? 0 : 1);
    EXPECT_EQ(header(seen[0], "content-type"), c.content_type);
    if (c.method == Method::Post) {
      // Content-Length matches the bytes of the indented text, not the compact JSON.
      EXPECT_EQ(header(seen[0], "content-length"), std::to_string(c.sent_body.size()));
    }
  }
}

TEST_F(SendOnce, HeaderValuesWithLineBreaksAreNeverSent) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}));
  // The explicit length of 3 keeps the NUL inside the string; a plain literal would stop at it.
  for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    FetchRequest request = get("https://api.test/h");
    request.headers = {{"X-Fine", "ok"}, {"X-Token", bad}};
    SendOutcome got = send_once(request);
    ASSERT_TRUE(got.is_failed());
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
    // The failure names the offending header but does not echo its value, so the injected text
    // never appears in it.
    EXPECT_NE(got.failure().text().find("X-Token"), std::string::npos) << got.failure().text();
    EXPECT_EQ(got.failure().text().find("Injected"), std::string::npos);
  }
  for (std::string url :
       {std::string("https://api.test/h\r\nX-Injected: 1"), std::string("https://api.test/\0x", 19)}) {
    SendOutcome got = send_once(get(url));
    ASSERT_TRUE(got.is_failed());
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable) << got;
  }
  // Every bad header or URL is refused before anything reaches the network.
  EXPECT_TRUE(net_.requests().empty());
}

// Holds the soft limit on descriptors at the lowest free one, so that the process can open no other,
// until released.
class DescriptorsHeld {
 public:
  // Saves the current limit, then lowers the soft limit to the number of the lowest free
  // descriptor.
  DescriptorsHeld() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // dup returns the lowest free descriptor number. Closing it leaves that number free, but under
    // a limit equal to it: with 0 to 9 open, dup gives 10, the limit becomes 10, and every new
    // descriptor would need a number of 10 or more.
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit held = saved_;
    held.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &held);
  }
  ~DescriptorsHeld() { release(); }
  // Restores the saved limit. Calling it again, as the destructor does after an explicit release,
  // only sets the same limit once more.
  void release() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(SendOnce, AWaitForThisMachinesDescriptorsEndsAsTheMachinesFailure) {
  net_.script({{"routes",
                {{{"host", "warm.test"}, {"responses", {{{"status", 200}, {"body", "early"}}}}},
                 {{"host", "api.test"}, {"responses", {{{"status", 200}, {"body", "late"}, {"delay", 2}}}}}}}});
  // The libraries and the roots are loaded before the limit holds; api.test has no idle connection.
  ASSERT_TRUE(send_once(get("https://warm.test/")).is_body());
  // The expected text is the client's wording for too many open files followed by the
  // machine-limit note for descriptors.
  const auto limit_text = [] {
    return "this machine would not open another connection: Too many open files" +
           limit_note(MachineResource::Descriptors);
  };
  {
    // Refused until the request's deadline.
    DescriptorsHeld held;
    const std::string expected = limit_text();
    // With no descriptor to be had, the wait lasts until the request's 400 ms deadline.
    SendOutcome got = send_once(get("https://api.test/a", 400ms));
    // Released as soon as the send returns, before any check runs.
    held.release();
    ASSERT_TRUE(got.is_failed()) << describe(got);
    EXPECT_EQ(got.failure(), FailureKind::machine(MachineResource::Descriptors, expected));
  }
  {
    // Refused until the search's deadline, long before the request's own.
    DescriptorsHeld held;
    // The shared resource-wait deadline cuts the wait to about 150 ms although the request allows
    // 10 s. It is reset to the maximum right after, so other tests wait as usual.
    set_resource_wait_deadline(std::chrono::steady_clock::now() + 150ms);
    const auto start = std::chrono::steady_clock::now();
    SendOutcome got = send_once(get("https://api.test/b", 10s));
    const auto took = std::chrono::steady_clock::now() - start;
    set_resource_wait_deadline(std::chrono::steady_clock::time_point::max());
    held.release();
    ASSERT_TRUE(got.is_failed()) << describe(got);
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Machine);
    // 3 s is far above the 150 ms wait and far below the 10 s request deadline, so the shorter
    // deadline is the one that ended it.
    EXPECT_LT(took, 3s);
  }
  {
    // Refused for a while, then given a connection whose answer comes too late: the time went on
    // waiting for this machine, so the failure is the machine's, never a timeout that rests the source.
    DescriptorsHeld held;
    // A second thread frees descriptors after 150 ms, so the connection opens partway through the
    // 800 ms allowance.
    std::thread release([&held] {
      std::this_thread::sleep_for(150ms);
      held.release();
    });
    // The route's answer is delayed past what is left of the 800 ms, yet the test expects a
    // machine failure and not a timeout.
    SendOutcome got = send_once(get("https://api.test/c", 800ms));
    release.join();
    ASSERT_TRUE(got.is_failed()) << describe(got);
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Machine) << describe(got);
  }
}

TEST_F(SendOnce, OfflineSendsNothing) {
  // The offline flag is shared start-up state and is set here for the whole test.
  settings_for_startup().offline.store(true);
  // Even an unscripted host and a local address are not asked: offline is decided before any
  // connection.
  for (const char* url : {"https://api.test/x", "https://unscripted.test/", "http://127.0.0.1:1/"}) {
    SendOutcome got = send_once(get(url));
    ASSERT_TRUE(got.is_failed());
    EXPECT_EQ(got.failure(), FailureKind::offline());
    // The display text names the option that caused the skip.
    EXPECT_EQ(got.failure().display(), "not asked (--offline)");
  }
  EXPECT_TRUE(net_.requests().empty());
}

TEST_F(SendOnce, GzipAnswers) {
  // The fake server compresses this body, and send_once returns it decoded.
  script_route("api.test", json::array({{{"status", 200}, {"body", "{\"hits\":[1,2,3]}"}, {"gzip", true}}}));
  SendOutcome got = send_once(get("https://api.test/z"));
  ASSERT_TRUE(got.is_body()) << got;
  EXPECT_EQ(got.body(), "{\"hits\":[1,2,3]}");

  // A gzip header followed by garbage.
  script_route("api.test",
               json::array({{{"status", 200}, {"raw_gzip_base64", "H4sIAAAAAAAAA2dhcmJhZ2UgaW4gaGVyZQ=="}}}));
  // A broken gzip body is a transport failure of the unreachable kind, and its text mentions gzip.
  got = send_once(get("https://api.test/z"));
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
  EXPECT_NE(got.failure().text().find("gzip"), std::string::npos) << got.failure().text();
}

}  // namespace
}  // namespace quorvane::core
