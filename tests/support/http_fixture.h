#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/agent.h"
#include "core/http.h"
#include "core/settings.h"
#include "support/env_changes.h"
#include "support/fake_network.h"

namespace quorvane::testing {

// A fake network reached the way the program reaches the internet: HTTPS_PROXY and SSL_CERT_FILE
// point at it, and the agent is built after they are set. The settings it touches are restored.
class HttpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    clear_network_env(env_);
    env_.set("HTTPS_PROXY", net_.proxy_url());
    env_.set("SSL_CERT_FILE", net_.ca_file());
    saved_connect_timeout_ = core::settings().connect_timeout;
    agent_ = core::build_agent();
  }
  void TearDown() override {
    core::settings_for_startup().connect_timeout = saved_connect_timeout_;
    core::settings_for_startup().offline.store(false);
  }

  // A GET with a short deadline on the fixture's agent.
  core::FetchRequest get(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    core::FetchRequest request;
    request.agent = agent_;
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
  }

  // One route answering with `responses` in turn.
  void script_route(const std::string& host, nlohmann::json responses,
                    nlohmann::json hosts = nlohmann::json::object()) {
    net_.script({{"routes", {{{"host", host}, {"responses", std::move(responses)}}}}, {"hosts", std::move(hosts)}});
  }

  // Requests (without tunnels) recorded since the mark.
  std::vector<nlohmann::json> since(std::size_t mark) const {
    auto all = net_.http_requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }

  static std::string header(const nlohmann::json& request, const std::string& name) {
    for (const auto& pair : request["headers"]) {
      if (core::same_header_name(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
    }
    return "<absent>";
  }
  static int header_count(const nlohmann::json& request, const std::string& name) {
    int n = 0;
    for (const auto& pair : request["headers"]) n += core::same_header_name(pair[0].get<std::string>(), name);
    return n;
  }

  FakeNetwork net_;
  EnvChanges env_;
  std::shared_ptr<core::HttpAgent> agent_;
  unsigned saved_connect_timeout_ = 10;
};

}  // namespace quorvane::testing
