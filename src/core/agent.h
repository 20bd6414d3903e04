#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/name_lookup.h"

namespace quorvane::core {

// Where the environment sends requests: the proxy variable that won and its value.
struct ProxyChoice {
  std::string variable;
  std::string url;
};

// ALL_PROXY, then HTTPS_PROXY, then HTTP_PROXY, each in upper case first; empty values don't count.
std::optional<ProxyChoice> proxy_from_environment();
// NO_PROXY, else no_proxy.
std::string no_proxy_from_environment();
// Whether a NO_PROXY list names the host: "*" alone names every host; otherwise entries separated by
// commas or white space, each a domain (a leading dot ignored) that names itself and every name under
// it, or an IP address, or an IP range written with a prefix length (10.0.0.0/8, fc00::/7).
bool no_proxy_names(std::string_view no_proxy, std::string_view host);

// What reading the root certificates gave: how many, and whether memory ran out on the way, which
// leaves the store without roots that are there.
struct RootLoad {
  std::size_t count = 0;
  bool out_of_memory = false;
  // The system's error when a file of roots could not be opened for want of descriptors (EMFILE,
  // ENFILE), else 0: this machine's limit, which passes as other requests end.
  int descriptors_error = 0;
  // A reading cut short by this machine is tried again by a later request.
  bool cut_short() const { return out_of_memory || descriptors_error != 0; }
};

// Whether an error of OpenSSL's queue says memory ran out rather than that a file is missing or bad.
bool is_memory_error(unsigned long error);

// The failure a request that needs the roots gets instead of being sent: this machine's memory when
// reading them ran out of it, and for an https request, that there are none. A plain http request
// through a proxy reached over TLS needs them only for the proxy, whose handshake then says what is
// wrong.
std::optional<FailureKind> roots_failure(const RootLoad& load, bool https);

// "quorvane/0.8.0 (+{project page}; mailto:{contact})".
std::string user_agent_text();

// The shared client of one command run: one pool of kept-alive connections, one DNS cache and one TLS
// session cache for every worker thread, with the settings every request starts from.
class HttpAgent {
 public:
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Gives a fresh transfer to `host` the agent's settings. When a request cannot be sent as the agent
  // stands (an unusable proxy, no root certificates for https), returns the failure to report instead.
  std::optional<FailureKind> configure(CURL* easy, bool https, std::string_view host) const;
  // Whether a request to `host` connects to it itself rather than through the proxy: no proxy is
  // set, or NO_PROXY names the host. configure sends requests exactly this way.
  bool goes_direct(std::string_view host) const;

  // A name that could not be looked up: the proxy's or the host's, as named.
  struct LookupRefusal {
    bool proxy = false;
    std::string name;
    LookupError error;
  };
  // Looks up, on the calling thread, every name the transfer to `host` on `port` needs (the proxy's,
  // or the host's when it is reached directly) and adds each as "name:port:addresses" to `entries`, for curl's list of
  // resolved names, so that curl starts no thread of its own to look them up.
  std::optional<LookupRefusal> look_up_names(std::string_view host, std::string_view port,
                                             std::vector<std::string>& entries) const;

  unsigned connect_timeout() const;
  const std::string& user_agent() const;
  // The number of root certificates available (a hashed directory counts its entries); builds the
  // store when no request has done so yet.
  std::size_t root_count() const;

 private:
  struct State;
  explicit HttpAgent(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend std::shared_ptr<HttpAgent> build_agent();
};

// Reads the environment (proxy, where the root certificates are) and the connect timeout once; the
// roots themselves are read by the first request that needs them. Never fails: a
// problem surfaces when a request is sent.
std::shared_ptr<HttpAgent> build_agent();

}  // namespace quorvane::core
