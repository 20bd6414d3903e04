/*
 * Loads libcurl and its OpenSSL libraries with dlopen, fills a NetLibrary with the functions the
 * program calls, and starts libcurl once. Resolver carries the first error forward: after a
 * missing library or symbol, every later open and find does nothing, so the message names the
 * first failure. The outcome is kept in a function-local static built by the first caller on any
 * thread, and load_tried lets callers ask whether that has happened without causing it.
 */
#include "core/net_library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <openssl/opensslv.h>

#include <atomic>
#include <optional>

#include "core/machine_limits.h"
#include "core/text.h"

namespace quorvane::core {

namespace {

// Two levels, so that OPENSSL_SHLIB_VERSION is expanded before it becomes text; one level would
// put the macro's own name into the library name.
#define QUORVANE_TEXT_OF(x) #x
#define QUORVANE_TEXT(x) QUORVANE_TEXT_OF(x)
// The names the program was linked against at build time: the same library, whichever comes first
// on the system's search path.
constexpr const char* curl_name = "libcurl.so.4";
constexpr const char* ssl_name = "libssl.so." QUORVANE_TEXT(OPENSSL_SHLIB_VERSION);
constexpr const char* crypto_name = "libcrypto.so." QUORVANE_TEXT(OPENSSL_SHLIB_VERSION);
#undef QUORVANE_TEXT
#undef QUORVANE_TEXT_OF

// The outcome of one load: a filled library when every step worked, else an empty one and the
// message of the first step that failed.
struct Loaded {
  std::optional<NetLibrary> library;
  std::string problem;
};

class Resolver {
 public:
  explicit Resolver(std::string& problem) : problem_(problem) {}

  // RTLD_NOW resolves every symbol the library needs at this call, so a library with unmet
  // dependencies fails here with the loader's words rather than at a later call.
  void* open(const char* name) {
    if (!problem_.empty()) return nullptr;
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(name);
    return handle;
  }

  template <typename Function>
  void find(void* handle, const char* name, Function& into) {
    // Cleared first, so a skipped or failed lookup leaves null rather than whatever the field
    // held.
    into = nullptr;
    if (handle == nullptr || !problem_.empty()) return;
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) return fail(name);
    into = reinterpret_cast<Function>(symbol);
  }

 private:
  // dlerror describes the last dl call that failed; when it has nothing, the bare library or
  // symbol name stands in.
  void fail(const char* name) {
    const char* why = dlerror();
    problem_ = fmt::format("the network library could not be loaded ({})", why != nullptr ? why : name);
  }
  std::string& problem_;
};

Loaded load() {
  Loaded loaded;
  NetLibrary lib{};
  Resolver resolve(loaded.problem);
  void* curl = resolve.open(curl_name);
  void* ssl = resolve.open(ssl_name);
  void* crypto = resolve.open(crypto_name);
  resolve.find(curl, "curl_easy_init", lib.easy_init);
  resolve.find(curl, "curl_easy_cleanup", lib.easy_cleanup);
  resolve.find(curl, "curl_easy_setopt", lib.easy_setopt);
  resolve.find(curl, "curl_easy_getinfo", lib.easy_getinfo);
  resolve.find(curl, "curl_easy_perform", lib.easy_perform);
  resolve.find(curl, "curl_easy_strerror", lib.easy_strerror);
  resolve.find(curl, "curl_free", lib.free);
  resolve.find(curl, "curl_share_init", lib.share_init);
  resolve.find(curl, "curl_share_cleanup", lib.share_cleanup);
  resolve.find(curl, "curl_share_setopt", lib.share_setopt);
  resolve.find(curl, "curl_slist_append", lib.slist_append);
  resolve.find(curl, "curl_slist_free_all", lib.slist_free_all);
  resolve.find(curl, "curl_url", lib.url);
  resolve.find(curl, "curl_url_cleanup", lib.url_cleanup);
  resolve.find(curl, "curl_url_get", lib.url_get);
  resolve.find(curl, "curl_url_set", lib.url_set);
  resolve.find(curl, "curl_url_strerror", lib.url_strerror);
  resolve.find(crypto, "BIO_new_file", lib.bio_new_file);
  resolve.find(crypto, "BIO_free", lib.bio_free);
  resolve.find(crypto, "ERR_clear_error", lib.err_clear_error);
  resolve.find(crypto, "ERR_get_error", lib.err_get_error);
  resolve.find(crypto, "PEM_read_bio_X509", lib.pem_read_bio_x509);
  resolve.find(crypto, "X509_free", lib.x509_free);
  resolve.find(crypto, "X509_STORE_new", lib.x509_store_new);
  resolve.find(crypto, "X509_STORE_free", lib.x509_store_free);
  resolve.find(crypto, "X509_STORE_up_ref", lib.x509_store_up_ref);
  resolve.find(crypto, "X509_STORE_set_flags", lib.x509_store_set_flags);
  resolve.find(crypto, "X509_STORE_add_cert", lib.x509_store_add_cert);
  resolve.find(crypto, "X509_STORE_add_lookup", lib.x509_store_add_lookup);
  resolve.find(crypto, "X509_LOOKUP_hash_dir", lib.x509_lookup_hash_dir);
  resolve.find(crypto, "X509_LOOKUP_ctrl", lib.x509_lookup_ctrl);
  resolve.find(ssl, "SSL_CTX_set_cert_store", lib.ssl_ctx_set_cert_store);
  // Checked before the start call below, which needs easy_strerror for its message: every pointer
  // in lib is non-null only while problem is still empty.
  if (!loaded.problem.empty()) return loaded;

  // curl_global_init is needed only here, so it is found on its own and never stored in
  // NetLibrary.
  decltype(&::curl_global_init) global_init = nullptr;
  resolve.find(curl, "curl_global_init", global_init);
  if (!loaded.problem.empty()) return loaded;
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    loaded.problem = fmt::format("the network library could not start ({})", lib.easy_strerror(rc));
    return loaded;
  }
  loaded.library = lib;
  return loaded;
}

// Set by the loading thread once load returns, and read with acquire, so the checks below can
// learn whether loading was tried without starting it.
std::atomic<bool> load_tried{false};

const Loaded& loaded() {
  // The handles are never closed: transfers and the TLS library's own exit handlers live until the
  // process ends.
  static const Loaded once = [] {
    Loaded result = load();
    load_tried.store(true, std::memory_order_release);
    return result;
  }();
  return once;
}

}  // namespace

const NetLibrary* net_library() {
  const Loaded& state = loaded();
  return state.library ? &*state.library : nullptr;
}

const std::string& net_library_problem() { return loaded().problem; }

bool net_library_mapped() { return load_tried.load(std::memory_order_acquire); }

// Matched on lower-cased text, so the loader's capitals don't matter. The TLS test comes first
// because a message such as "cannot allocate memory in static TLS block" would otherwise match
// "cannot allocate".
bool is_mapping_failure(std::string_view problem) {
  const std::string lower = ascii_lower(problem);
  // The loader's own table of thread-local data is full however much memory there is.
  if (lower.find("static tls") != std::string::npos) return false;
  for (std::string_view mark : {"failed to map", "cannot map", "cannot allocate", "out of memory"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

FailureKind net_library_failure() {
  const std::string& problem = net_library_problem();
  if (is_mapping_failure(problem)) return out_of_memory("while loading the network library");
  return FailureKind::unreachable(problem);
}

// The flag is tested first: while it is false, the && stops before loaded, so asking never loads;
// once it is true, loaded returns what the first caller built, waiting if that is still running.
bool net_library_failed() { return load_tried.load(std::memory_order_acquire) && !loaded().library; }

// A mapping failure gets the memory advice, with the loader's own words kept as detail; any other
// problem is shown as it is, followed by what to install.
Error net_library_error(std::string_view problem, std::string_view limit) {
  if (is_mapping_failure(problem)) {
    return Error(fmt::format("this machine ran out of memory while loading the network library{}\n  Try:   {}", limit,
                             machine_hint(MachineResource::Memory)),
                 {std::string(problem)});
  }
  return Error(fmt::format(
      "{}\n  Try:   install libcurl4 (on Debian: apt install libcurl4), then run the command again", problem));
}

Error net_library_error() { return net_library_error(net_library_problem(), limit_note(MachineResource::Memory)); }

}  // namespace quorvane::core
