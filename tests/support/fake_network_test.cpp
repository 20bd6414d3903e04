/*
 * Checks FakeNetwork end to end by driving the system curl through it. curl() spawns curl with a
 * bare environment that points its proxy and certificate authority at the fake network, then
 * collects its output through two pipes along with its exit code. Each test scripts a scenario,
 * runs curl and compares curl's output with what the fake network recorded.
 */
#include "support/fake_network.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {
namespace {

using nlohmann::json;

// exit_status stays -1 when the pipes or the spawn fail, or when curl ends by a signal.
struct CurlRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Debian's curl through the fake network. Its own tool ignores SSL_CERT_FILE, so the authority
// goes in CURL_CA_BUNDLE.
CurlRun curl(const FakeNetwork& net, std::vector<std::string> args) {
  CurlRun run;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return run;
  if (pipe(err_pipe) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);

  // -sS hides the progress meter but keeps error messages; --max-time bounds each run at 20
  // seconds.
  args.insert(args.begin(), {"curl", "-sS", "--max-time", "20"});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Only these variables reach curl: https URLs go through HTTPS_PROXY, plain http ones through
  // the lowercase http_proxy.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HTTPS_PROXY=" + net.proxy_url(),
                                  "http_proxy=" + net.proxy_url(), "CURL_CA_BUNDLE=" + net.ca_file()};
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned == 0) {
    // curl's diagnostics are short; reading all of stdout first cannot block on a full stderr pipe.
    run.out = drain(out_pipe[0]);
    run.err = drain(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  return run;
}

TEST(FakeNetwork, AnswersScriptedRequestsAndRecordsThem) {
  FakeNetwork net;
  ASSERT_TRUE(net.ok()) << net.error();
  EXPECT_GT(net.port(), 0);
  EXPECT_EQ(net.proxy_url(), "http://127.0.0.1:" + std::to_string(net.port()));

  // One route has two answers given in turn; the same URL twice in one curl run takes the first,
  // then the second, so the bodies arrive joined.
  net.script({{"routes",
               {{{"host", "api.example.org"},
                 {"path", "/search"},
                 {"query", {{"q", "ocean"}}},
                 {"responses", {{{"status", 200}, {"json", {{"hits", 2}}}}, {{"status", 503}, {"body", "busy"}}}}}}}});
  const auto first = curl(
      net, {"-H", "X-Api-Key: k1", "https://api.example.org/search?q=ocean", "https://api.example.org/search?q=ocean"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, R"({"hits": 2}busy)");

  // Both requests went over one tunnel, so the record holds one CONNECT and two HTTP lines, three
  // in all.
  ASSERT_EQ(net.tunnels().size(), 1u);
  EXPECT_EQ(net.tunnels()[0]["url"], "api.example.org:443");
  const auto sent = net.http_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["url"], "https://api.example.org/search?q=ocean");
  EXPECT_EQ(sent[0]["connection"], sent[1]["connection"]);
  EXPECT_NE(std::find(sent[0]["headers"].begin(), sent[0]["headers"].end(), json::array({"X-Api-Key", "k1"})),
            sent[0]["headers"].end());
  EXPECT_EQ(net.requests().size(), 3u);
}

TEST(FakeNetwork, RefusesHostsTheScenarioDoesNotName) {
  FakeNetwork net;
  ASSERT_TRUE(net.ok()) << net.error();
  net.script({{"routes", {{{"host", "api.example.org"}, {"responses", json::array()}}}}});

  const auto tunnel = curl(net, {"https://elsewhere.example.net/"});
  // An unscripted HTTPS host has its CONNECT refused with 502, which curl reports with a failed
  // exit and the status in its message.
  EXPECT_EQ(tunnel.exit_status, 56) << tunnel.err;
  EXPECT_NE(tunnel.err.find("502"), std::string::npos) << tunnel.err;

  const auto plain = curl(net, {"http://elsewhere.example.net/"});
  // A plain http request needs no tunnel; the refusal comes back as a body, and curl without -f
  // still exits 0.
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out, "fakenet: no script for host elsewhere.example.net");
}

TEST(FakeNetwork, TwoAtOnceGetTheirOwnPortsAndFolders) {
  FakeNetwork one;
  FakeNetwork two;
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(two.ok()) << two.error();
  // Each instance has its own child, port and folder, so two can run side by side.
  EXPECT_NE(one.port(), two.port());
  EXPECT_NE(one.dir(), two.dir());
  EXPECT_TRUE(std::filesystem::exists(one.ca_file()));
  EXPECT_TRUE(one.requests().empty());
}

}  // namespace
}  // namespace quorvane::testing
