// The shared agent against the fake network: proxies, root certificates, the connection pool.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/agent.h"
#include "core/fetch.h"
#include "core/http.h"
#include "support/http_fixture.h"

namespace quorvane::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Agent : public testing::HttpFixture {
 protected:
  // A proxy address where nothing listens.
  static constexpr const char* dead_proxy = "http://127.0.0.1:1";
};

TEST_F(Agent, ProxyVariablesInOrder) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "via proxy"}}}));
  const std::vector<std::string> order = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                          "https_proxy", "HTTP_PROXY", "http_proxy"};
  for (std::size_t winner = 0; winner < order.size(); ++winner) {
    SCOPED_TRACE(order[winner]);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i < winner) env_.unset(order[i]);
      if (i == winner) env_.set(order[i], net_.proxy_url());
      if (i > winner) env_.set(order[i], dead_proxy);
    }
    const std::size_t tunnels = net_.tunnels().size();
    FetchRequest request = get("https://api.test/p");
    request.agent = build_agent();
    SendOutcome got = send_once(request);
    ASSERT_TRUE(got.is_body()) << got;
    EXPECT_EQ(net_.tunnels().size(), tunnels + 1);

    // The same order with the dead proxy winning.
    env_.set(order[winner], dead_proxy);
    if (winner + 1 < order.size()) env_.set(order[winner + 1], net_.proxy_url());
    request.agent = build_agent();
    got = send_once(request);
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
    EXPECT_EQ(net_.tunnels().size(), tunnels + 1);
  }
}

TEST_F(Agent, NoProxyHostsGoDirect) {
  // Straight to the fake network as the origin server, past a proxy that does not exist.
  script_route("127.0.0.1", json::array({{{"status", 200}, {"body", "direct"}}}));
  const std::string url = "http://127.0.0.1:" + std::to_string(net_.port()) + "/d";
  env_.set("HTTPS_PROXY", dead_proxy);
  for (const char* variable : {"NO_PROXY", "no_proxy"}) {
    SCOPED_TRACE(variable);
    env_.unset("NO_PROXY").unset("no_proxy").set(variable, "example.org,127.0.0.1");
    FetchRequest request = get(url);
    request.agent = build_agent();
    SendOutcome got = send_once(request);
    ASSERT_TRUE(got.is_body()) << got;
    EXPECT_EQ(got.body(), "direct");
  }
  env_.unset("NO_PROXY").unset("no_proxy");
  FetchRequest request = get(url);
  request.agent = build_agent();
  SendOutcome got = send_once(request);
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
  EXPECT_EQ(net_.http_requests().size(), 2u);
}

TEST_F(Agent, UnusableProxyFailsEachRequestNotTheAgent) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "never"}}}));
  for (const char* proxy : {"ftp://user:PROXYSECRET@proxy.test:21", "http://user:PROXYSECRET@[::1", "://"}) {
    SCOPED_TRACE(proxy);
    env_.set("HTTPS_PROXY", proxy);
    FetchRequest request = get("https://api.test/x");
    request.agent = build_agent();
    ASSERT_NE(request.agent, nullptr);
    SendOutcome got = send_once(request);
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_EQ(got.failure(), FailureKind::unreachable("the proxy named by HTTPS_PROXY is not a usable URL"));
  }
  EXPECT_TRUE(net_.requests().empty());
}

TEST_F(Agent, CertificateFailures) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}),
               {{"wrong.test", {{"cert", "wrong_host"}}}, {"unknown.test", {{"cert", "unknown_ca"}}}});
  net_.script({{"routes",
                {{{"host", "wrong.test"}, {"responses", {{{"status", 200}}}}},
                 {{"host", "unknown.test"}, {"responses", {{{"status", 200}}}}}}},
               {"hosts", {{"wrong.test", {{"cert", "wrong_host"}}}, {"unknown.test", {{"cert", "unknown_ca"}}}}}});
  for (const char* url : {"https://wrong.test/", "https://unknown.test/"}) {
    SCOPED_TRACE(url);
    SendOutcome got = send_once(get(url));
    ASSERT_TRUE(got.is_failed()) << got;
    EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Certificate);
    EXPECT_FALSE(got.failure().text().empty());
  }
  EXPECT_TRUE(net_.http_requests().empty());
}

TEST_F(Agent, UnreadableRootStore) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}));
  const std::string missing = (net_.dir() / "no-such-bundle.pem").string();
  env_.set("SSL_CERT_FILE", missing);
  FetchRequest request = get("https://api.test/x");
  request.agent = build_agent();
  SendOutcome got = send_once(request);
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure(), FailureKind::certificate("No CA certificates were loaded from the system"));
  EXPECT_NE(certificate_hint().find("SSL_CERT_FILE names \"" + missing + "\""), std::string::npos);
  EXPECT_TRUE(net_.requests().empty());
}

TEST_F(Agent, OneConnectionServesRequestsInTurn) {
  script_route("api.test", json::array({{{"status", 200}, {"body", "ok"}}}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_once(get("https://api.test/n" + std::to_string(i))).is_body());
  EXPECT_EQ(net_.tunnels().size(), 1u);
  auto seen = net_.http_requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["connection"], seen[2]["connection"]);
}

TEST_F(Agent, WorkerThreadsShareTheAgent) {
  net_.script({{"routes",
                {{{"host", "a.test"}, {"responses", {{{"status", 200}, {"body", "a"}, {"delay", 0.05}}}}},
                 {{"host", "b.test"}, {"responses", {{{"status", 200}, {"body", "b"}, {"gzip", true}}}}}}}});
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const bool a = (t + i) % 2 == 0;
        SendOutcome got = send_once(get(a ? "https://a.test/x" : "https://b.test/y"));
        if (got.is_body() && got.body() == (a ? "a" : "b")) ++answered;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(answered.load(), 32);
  // Connections are kept and reused: far fewer tunnels than requests.
  EXPECT_LE(net_.tunnels().size(), 16u);
}

}  // namespace
}  // namespace quorvane::core
