#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/capture.h"

namespace quorvane::testing {

// Any number of ScopedEnv changes, one variable possibly changed several times, undone in reverse
// order when the object goes.
class EnvChanges {
 public:
  EnvChanges() = default;
  EnvChanges(const EnvChanges&) = delete;
  EnvChanges& operator=(const EnvChanges&) = delete;
  ~EnvChanges() {
    while (!guards_.empty()) guards_.pop_back();
  }

  EnvChanges& set(const std::string& name, const std::string& value) {
    guards_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
    return *this;
  }
  EnvChanges& unset(const std::string& name) {
    guards_.push_back(std::make_unique<ScopedEnv>(name.c_str(), nullptr));
    return *this;
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

// The proxy and root-store variables that the HTTP agent reads, all cleared.
inline void clear_network_env(EnvChanges& env) {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                           "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    env.unset(name);
  }
}

}  // namespace quorvane::testing
