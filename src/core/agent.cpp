#include "core/agent.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/machine_limits.h"
#include "core/net_library.h"
#include "core/settings.h"
#include "core/text.h"

namespace quorvane::core {

namespace {

// The usual places distributions keep their root certificates: bundles first, then directories.
constexpr std::array<const char*, 7> default_bundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // newer RHEL
    "/etc/ssl/cert.pem",                                  // Alpine, macOS-like layouts
    "/etc/pki/tls/cacert.pem",
    "/usr/share/ssl/certs/ca-bundle.crt",
};
constexpr std::array<const char*, 3> default_directories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/etc/pki/ca-trust/extracted/pem",
};

constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* tls13_ciphers = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* key_exchange_groups = "X25519:P-256:P-384";
// Kept-alive connections across all hosts of a run: one search asks some 76 services at once.
constexpr long largest_pool = 128;

const char* env(const char* name) { return std::getenv(name); }

// Empties this thread's queue of OpenSSL errors, saying whether one was for want of memory.
bool drain_errors(const NetLibrary& lib) {
  bool memory = false;
  while (const unsigned long error = lib.err_get_error()) memory = memory || is_memory_error(error);
  return memory;
}

void load_pem_file(const NetLibrary& lib, X509_STORE* store, const char* path, RootLoad& load) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  errno = 0;
  BIO* bio = lib.bio_new_file(path, "r");
  if (bio == nullptr) {
    if (refused_resource(errno) == MachineResource::Descriptors) load.descriptors_error = errno;
    load.out_of_memory = drain_errors(lib) || load.out_of_memory;
    return;
  }
  while (X509* cert = lib.pem_read_bio_x509(bio, nullptr, nullptr, nullptr)) {
    if (lib.x509_store_add_cert(store, cert) == 1) ++load.count;
    lib.x509_free(cert);
  }
  lib.bio_free(bio);
  // The end of the file reads as an error; memory that ran out stops the reading the same way.
  load.out_of_memory = drain_errors(lib) || load.out_of_memory;
}

// A name made by c_rehash or update-ca-certificates: eight hex digits, a dot, a number.
bool is_hash_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (i < 8 ? !hex : (i > 8 && !(c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A hashed directory is only listed: OpenSSL opens the one file it needs by the issuer's name hash
// during a handshake. A directory without hash names can't be searched that way, so its files are
// read as before. Counts the roots the directory offers.
void add_directory(const NetLibrary& lib, X509_STORE* store, const std::string& directory, RootLoad& load) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return;
  std::size_t hashed = 0;
  std::vector<std::filesystem::path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_hash_name(it->path().filename().native())) {
      ++hashed;
    } else {
      files.push_back(it->path());
    }
  }
  if (hashed > 0) {
    X509_LOOKUP* lookup = lib.x509_store_add_lookup(store, lib.x509_lookup_hash_dir());
    if (lookup != nullptr &&
        lib.x509_lookup_ctrl(lookup, X509_L_ADD_DIR, directory.c_str(), X509_FILETYPE_PEM, nullptr) == 1) {
      load.count += hashed;
      return;
    }
    if (drain_errors(lib)) {
      load.out_of_memory = true;
      return;
    }
  }
  for (const auto& file : files) load_pem_file(lib, store, file.c_str(), load);
}

// The root certificates as the environment named them when the agent was built.
struct RootSettings {
  std::optional<std::string> file;         // SSL_CERT_FILE
  std::optional<std::string> directories;  // SSL_CERT_DIR
};

RootSettings roots_from_environment() {
  RootSettings roots;
  if (const char* file = env("SSL_CERT_FILE")) roots.file = file;
  if (const char* dirs = env("SSL_CERT_DIR")) roots.directories = dirs;
  return roots;
}

RootLoad load_roots(const NetLibrary& lib, X509_STORE* store, const RootSettings& settings) {
  RootLoad load;
  if (settings.file || settings.directories) {
    if (settings.file) load_pem_file(lib, store, settings.file->c_str(), load);
    if (settings.directories) {
      std::string_view rest = *settings.directories;
      while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) add_directory(lib, store, std::string(entry), load);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    return load;
  }
  for (const char* bundle : default_bundles) {
    load_pem_file(lib, store, bundle, load);
    if (load.count > 0 || load.out_of_memory) return load;
  }
  for (const char* directory : default_directories) add_directory(lib, store, directory, load);
  return load;
}

bool usable_proxy_scheme(std::string_view scheme) {
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (scheme == known) return true;
  }
  return false;
}

// Empty when the proxy URL can be used; else why not, without repeating the URL (it may hold a
// password).
// The proxy URL as curl reads it: a scheme of http when none is given, and port 1080 (443 for an
// https proxy) when none is named. `problem` is empty when it can be used; else it says why without
// repeating the URL (it may hold a password).
struct ProxyAddress {
  std::string problem;
  std::string host;
  std::string port;
};

ProxyAddress read_proxy(const NetLibrary& lib, const ProxyChoice& proxy) {
  ProxyAddress address;
  address.problem = fmt::format("the proxy named by {} is not a usable URL", proxy.variable);
  CURLU* url = lib.url();
  if (url == nullptr) return address;
  if (lib.url_set(url, CURLUPART_URL, proxy.url.c_str(), CURLU_DEFAULT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (lib.url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        lib.url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && usable_proxy_scheme(scheme) && host[0] != '\0') {
      address.problem.clear();
      address.host = host;
      if (lib.url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK) {
        address.port = port;
      } else {
        address.port = std::string_view(scheme) == "https" ? "443" : "1080";
      }
    }
    lib.free(scheme);
    lib.free(host);
    lib.free(port);
  }
  lib.url_cleanup(url);
  return address;
}

CURLcode install_roots(CURL*, void* ssl_ctx, void* store) {
  auto* roots = static_cast<X509_STORE*>(store);
  const NetLibrary* lib = net_library();  // loaded: a transfer is under way
  if (roots == nullptr || lib == nullptr) return CURLE_OK;
  lib->x509_store_up_ref(roots);
  lib->ssl_ctx_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), roots);
  return CURLE_OK;
}

}  // namespace

std::optional<ProxyChoice> proxy_from_environment() {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = env(name);
    if (value != nullptr && value[0] != '\0') return ProxyChoice{name, value};
  }
  return std::nullopt;
}

std::string no_proxy_from_environment() {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* value = env(name); value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

namespace {

// Whether the address lies in network/bits; the address family decides the byte count.
bool in_network(const unsigned char* address, const unsigned char* network, unsigned bits, unsigned size) {
  if (bits > size * 8) return false;
  if (bits == 0) bits = size * 8;  // no length: the one address
  const unsigned whole = bits / 8;
  if (std::memcmp(address, network, whole) != 0) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (address[whole] & mask) == (network[whole] & mask);
}

bool entry_names_address(std::string_view entry, int family, const unsigned char* address) {
  unsigned bits = 0;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    entry = entry.substr(0, slash);
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
  std::array<unsigned char, 16> network{};
  if (inet_pton(family, std::string(entry).c_str(), network.data()) != 1) return false;
  return in_network(address, network.data(), bits, family == AF_INET ? 4 : 16);
}

}  // namespace

bool no_proxy_names(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (auto zone = name.find('%'); zone != std::string::npos) name.resize(zone);
  if (name.empty()) return false;
  std::array<unsigned char, 16> address{};
  int family = 0;
  if (inet_pton(AF_INET, name.c_str(), address.data()) == 1) {
    family = AF_INET;
  } else if (inet_pton(AF_INET6, name.c_str(), address.data()) == 1) {
    family = AF_INET6;
  } else if (name.back() == '.') {
    name.pop_back();
  }
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    const std::size_t end = std::min(no_proxy.find_first_of(", \t", at), no_proxy.size());
    std::string_view entry = no_proxy.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (family != 0) {
      if (entry_names_address(entry, family, address.data())) return true;
      continue;
    }
    if (entry.back() == '.') entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (equal_ignoring_ascii_case(entry, name)) return true;
    if (entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
        equal_ignoring_ascii_case(entry, std::string_view(name).substr(name.size() - entry.size()))) {
      return true;
    }
  }
  return false;
}

bool is_memory_error(unsigned long error) {
  const int reason = ERR_GET_REASON(error);
  if (ERR_SYSTEM_ERROR(error)) return reason == ENOMEM;
  // A BIO is made with its buffer, so one that could not start lacked memory.
  return reason == ERR_GET_REASON(ERR_R_MALLOC_FAILURE) ||
         (ERR_GET_LIB(error) == ERR_LIB_BIO && reason == ERR_GET_REASON(ERR_R_INIT_FAIL));
}

std::optional<FailureKind> roots_failure(const RootLoad& load, bool https) {
  if (load.out_of_memory) return out_of_memory("while reading the root certificates");
  if (load.descriptors_error != 0) return descriptors_refused(load.descriptors_error);
  if (https && load.count == 0) return FailureKind::certificate("No CA certificates were loaded from the system");
  return std::nullopt;
}

std::string user_agent_text() {
  return fmt::format("quorvane/{} (+{}; mailto:{})", build::version, build::project_page, build::contact);
}

namespace {
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* state) {
  static_cast<std::mutex*>(state)[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* state) { static_cast<std::mutex*>(state)[data].unlock(); }
}  // namespace

struct HttpAgent::State {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  RootSettings root_settings;
  ProxyChoice proxy;  // an empty URL: direct
  std::string no_proxy;
  std::string user_agent;
  unsigned connect_timeout = 10;
  long pool_size = largest_pool;

  // What needs the network's libraries is made by the first request that needs it: a search
  // answered from the cache loads no library and reads no certificate.
  mutable std::once_flag network_once;
  mutable const NetLibrary* lib = nullptr;
  mutable CURLSH* share = nullptr;
  // The proxy as curl reaches it, read once the libraries are loaded.
  mutable ProxyAddress proxy_address;
  // The roots are read by the first request that needs them. A reading that ran out of memory is
  // not kept: memory may be back for a later request, which reads them again. Requests that waited
  // while one read take its result rather than each trying again at once.
  mutable std::mutex roots_mutex;
  mutable std::atomic<std::uint64_t> roots_attempts{0};
  mutable bool roots_loaded = false;
  mutable RootLoad roots_short;  // the last reading, when this machine cut it short
  mutable X509_STORE* roots = nullptr;
  mutable std::size_t root_count = 0;

  ~State() {
    if (share != nullptr) lib->share_cleanup(share);
    if (roots != nullptr) lib->x509_store_free(roots);
  }

  // False when the libraries cannot be loaded.
  bool start_network() const {
    std::call_once(network_once, [this] {
      lib = net_library();
      if (lib == nullptr) return;
      share = lib->share_init();
      if (share != nullptr) {
        lib->share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
        lib->share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
        lib->share_setopt(share, CURLSHOPT_USERDATA, locks.data());
        lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
      if (!proxy.url.empty()) proxy_address = read_proxy(*lib, proxy);
    });
    return lib != nullptr;
  }

  // The roots as they stand, read first when no request has read them yet. A store once read is
  // never replaced, so the pointer stays valid for the agent's life.
  struct Roots {
    X509_STORE* store = nullptr;
    RootLoad load;
  };
  Roots load_roots_once() const {
    if (!start_network()) return {};
    const std::uint64_t seen = roots_attempts.load(std::memory_order_acquire);
    const std::lock_guard lock(roots_mutex);
    if (!roots_loaded && roots_attempts.load(std::memory_order_relaxed) == seen) {
      roots_attempts.fetch_add(1, std::memory_order_release);
      X509_STORE* store = lib->x509_store_new();
      RootLoad load{0, store == nullptr};
      if (store != nullptr) {
        lib->x509_store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST);
        try {
          load = load_roots(*lib, store, root_settings);
        } catch (const std::bad_alloc&) {
          load.out_of_memory = true;
        }
      }
      if (load.cut_short()) {
        roots_short = load;
        if (store != nullptr) lib->x509_store_free(store);
      } else {
        roots_short = RootLoad{};
        roots = store;
        root_count = load.count;
        roots_loaded = true;
      }
    }
    if (roots_loaded) return {roots, {root_count, false, 0}};
    return {nullptr, roots_short};
  }
};

HttpAgent::HttpAgent(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpAgent::~HttpAgent() = default;

unsigned HttpAgent::connect_timeout() const { return state_->connect_timeout; }
const std::string& HttpAgent::user_agent() const { return state_->user_agent; }
std::size_t HttpAgent::root_count() const { return state_->load_roots_once().load.count; }

std::shared_ptr<HttpAgent> build_agent() {
  auto state = std::make_unique<HttpAgent::State>();
  state->user_agent = user_agent_text();
  state->connect_timeout = settings().connect_timeout;
  // Under a low limit on descriptors, idle connections get only what the requests at work leave.
  state->pool_size = static_cast<long>(share_machine(largest_pool, largest_pool).connections);
  state->root_settings = roots_from_environment();
  if (auto proxy = proxy_from_environment()) state->proxy = std::move(*proxy);
  state->no_proxy = no_proxy_from_environment();
  return std::shared_ptr<HttpAgent>(new HttpAgent(std::move(state)));
}

std::optional<HttpAgent::LookupRefusal> HttpAgent::look_up_names(std::string_view host, std::string_view port,
                                                                 std::vector<std::string>& entries) const {
  const State& s = *state_;
  const auto add = [&entries](std::string_view name, std::string_view at, bool proxy) -> std::optional<LookupRefusal> {
    if (!needs_lookup(name)) return std::nullopt;
    auto addresses = look_up_name(name);
    if (!addresses) return LookupRefusal{proxy, std::string(name), addresses.error()};
    entries.push_back(fmt::format("{}:{}:{}", name, at, *addresses));
    return std::nullopt;
  };
  if (goes_direct(host)) return add(host, port, false);
  if (s.proxy_address.host.empty()) return std::nullopt;
  return add(s.proxy_address.host, s.proxy_address.port, true);
}

bool HttpAgent::goes_direct(std::string_view host) const {
  return state_->proxy.url.empty() || no_proxy_names(state_->no_proxy, host);
}

std::optional<FailureKind> HttpAgent::configure(CURL* easy, bool https, std::string_view host) const {
  const State& s = *state_;
  if (!s.start_network()) return net_library_failure();
  const NetLibrary& lib = *s.lib;
  if (!s.proxy_address.problem.empty()) return FailureKind::unreachable(s.proxy_address.problem);
  // A proxy reached over TLS verifies against the same roots, even for a plain http request.
  X509_STORE* roots = nullptr;
  if (https || s.proxy.url.starts_with("https")) {
    const State::Roots loaded = s.load_roots_once();
    if (auto failure = roots_failure(loaded.load, https)) return failure;
    roots = loaded.store;
  }
  if (s.share != nullptr) lib.easy_setopt(easy, CURLOPT_SHARE, s.share);
  // Signals belong to the program: curl must neither raise SIGPIPE nor use alarms for DNS timeouts.
  lib.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(easy, CURLOPT_USERAGENT, s.user_agent.c_str());
  lib.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout) * 1000L);
  lib.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  // The pool is shared by every worker; curl's default of five would close connections that the
  // other workers are about to reuse. Without room for an idle one, each connection closes when its
  // request is done, and its descriptor serves the next request.
  lib.easy_setopt(easy, CURLOPT_MAXCONNECTS, std::max(1L, s.pool_size));
  if (s.pool_size == 0) lib.easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  // The choice is made here, not by curl, so that the exchange knows whether the address it connects
  // to is the host's own. Both are set explicitly: an empty text keeps curl from reading the
  // environment its own way.
  lib.easy_setopt(easy, CURLOPT_PROXY, goes_direct(host) ? "" : s.proxy.url.c_str());
  lib.easy_setopt(easy, CURLOPT_NOPROXY, "");
  lib.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  lib.easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib.easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, tls12_ciphers);
  lib.easy_setopt(easy, CURLOPT_TLS13_CIPHERS, tls13_ciphers);
  lib.easy_setopt(easy, CURLOPT_SSL_EC_CURVES, key_exchange_groups);
  lib.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Our own store replaces curl's: no bundle is parsed per connection.
  lib.easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  lib.easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  lib.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, install_roots);
  lib.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, roots);
  return std::nullopt;
}

}  // namespace quorvane::core
