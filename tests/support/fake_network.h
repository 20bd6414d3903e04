#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvane::testing {

// A running tests/fakenet/fakenet.py: a loopback proxy that plays every remote host from a scenario.
//
// Point the code under test at it through its ordinary settings, e.g.
//   setenv("HTTPS_PROXY", net.proxy_url().c_str(), 1);
//   setenv("SSL_CERT_FILE", net.ca_file().c_str(), 1);
// then script the answers with script() and read what was sent with requests(). The scenario and
// record formats are described at the top of fakenet.py.
//
// Nothing here throws. A fake network that fails to start records a test failure and reports
// ok() == false with the reason in error(); the process is stopped and its folder removed when the
// object goes (the folder is kept when the test failed, for a look at fakenet.log).
class FakeNetwork {
 public:
  FakeNetwork();
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  bool ok() const noexcept { return error_.empty(); }
  const std::string& error() const noexcept { return error_; }

  // Replaces the scenario at once (atomically); response counters start again.
  void script(const nlohmann::json& scenario);
  // Every request seen so far, in order; the CONNECT of each tunnel is a line with "tunnel": true.
  std::vector<nlohmann::json> requests() const;
  // The same without the CONNECT lines.
  std::vector<nlohmann::json> http_requests() const;
  // The CONNECT lines alone: one per tunnel a client opened.
  std::vector<nlohmann::json> tunnels() const;

  std::string proxy_url() const;  // "http://127.0.0.1:PORT"
  std::string ca_file() const;    // the test authority's certificate, for SSL_CERT_FILE
  int port() const noexcept { return port_; }
  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::string log() const;  // what fakenet wrote on its standard error

 private:
  void start();
  void stop() noexcept;
  void write_scenario(const nlohmann::json& scenario);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace quorvane::testing
