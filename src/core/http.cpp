#include "core/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "core/address.h"
#include "core/agent.h"
#include "core/answer_memory.h"
#include "core/gzip.h"
#include "core/machine_limits.h"
#include "core/memory_reserve.h"
#include "core/net_library.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {

std::ostream& operator<<(std::ostream& out, const SendOutcome& outcome) {
  if (outcome.is_body()) return out << "Body(" << outcome.body().size() << " bytes)";
  if (outcome.is_retry_after()) return out << "RetryAfter(" << outcome.retry_after_seconds() << " s)";
  return out << "Failed(" << outcome.failure() << ")";
}

// ---- Pure parts -----------------------------------------------------------------------------

namespace {

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '!' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (is_http_space(text.front()) || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (is_http_space(text.back()) || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A header name as RFC 9110 allows it: one or more token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c) != 0) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string append_query(std::string_view url, const TextPairs& query) {
  // A fragment is never sent; dropping it keeps the pairs inside the query.
  url = url.substr(0, url.find('#'));
  std::string out(url);
  if (query.empty()) return out;
  bool has_query = url.find('?') != std::string_view::npos;
  for (const auto& [name, value] : query) {
    if (!has_query) {
      out.push_back('?');
      has_query = true;
    } else if (out.back() != '?' && out.back() != '&') {
      out.push_back('&');
    }
    out += percent_encode(name);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

bool same_header_name(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

const std::string* find_header(const TextPairs& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return &value;
  }
  return nullptr;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  if (name.empty() || is_http_space(name.back()) || is_http_space(name.front())) return std::nullopt;
  return std::pair{std::string(name), std::string(trim_http_space(line.substr(colon + 1)))};
}

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view code = line.substr(space + 1, 3);
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (line.size() > space + 4 && line[space + 4] != ' ' && line[space + 4] != '\r' && line[space + 4] != '\n') {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  value = trim_http_space(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

std::optional<SendOutcome> rate_limit_outcome(std::uint16_t status, const TextPairs& headers) {
  const std::string* retry_after = find_header(headers, "retry-after");
  if (status == 403) {
    const std::string* remaining = find_header(headers, "x-ratelimit-remaining");
    if ((remaining == nullptr || *remaining != "0") && retry_after == nullptr) return std::nullopt;
  } else if (status != 429) {
    return std::nullopt;
  }
  if (retry_after != nullptr) {
    if (auto seconds = parse_retry_after(*retry_after)) return SendOutcome::retry_after(*seconds);
  }
  if (status == 429) return SendOutcome::retry_after(1);
  return SendOutcome::failed(FailureKind::rate_limited());
}

bool is_challenge_page(std::string_view body) {
  return body.find("Just a moment...") != std::string_view::npos || body.find("cf-chl") != std::string_view::npos;
}

namespace {

// Where a name stands decides how closely it must look like a key's.
enum class NamePlace { Header, Query };

// Whether a header or query pair of this name carries a key: the names the request marks, in any
// case, and the usual ones. Any header name holding one of the usual words counts, since dropping a
// harmless header on a redirect costs nothing and sending a key to another host does. A query
// name must be one of the usual names whole (read without "-" and "_"): a looser rule would catch
// words such as "keyword" and drop a search's own terms on a redirect.
bool names_a_key(const FetchRequest& request, std::string_view name, NamePlace place) {
  static constexpr std::array<std::string_view, 7> header_words = {"auth",   "cookie",   "key",    "token",
                                                                   "secret", "password", "session"};
  static constexpr std::array<std::string_view, 11> query_names = {
      "apikey", "key",    "token",        "accesstoken", "apitoken", "authtoken",
      "auth",   "secret", "clientsecret", "password",    "sessionid"};
  const auto& marked = place == NamePlace::Header ? request.credential_headers : request.credential_query;
  if (std::any_of(marked.begin(), marked.end(),
                  [&](const std::string& one) { return equal_ignoring_ascii_case(one, name); })) {
    return true;
  }
  if (place == NamePlace::Header) {
    const std::string lower = ascii_lower(name);
    return std::any_of(header_words.begin(), header_words.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
  }
  std::string plain;
  for (char c : name) {
    if (c != '-' && c != '_') plain.push_back(ascii_lower(c));
  }
  return std::find(query_names.begin(), query_names.end(), plain) != query_names.end();
}

}  // namespace

bool is_credential_header(const FetchRequest& request, std::string_view name) {
  return names_a_key(request, name, NamePlace::Header);
}

bool is_credential_query(const FetchRequest& request, std::string_view name) {
  return names_a_key(request, name, NamePlace::Query);
}

namespace {

// Whether the HTTP client's words say memory ran out, whatever code came with them. OpenSSL says
// "malloc failure" in any of its libraries, and a BIO it could not make "init fail"; the lists of
// ciphers and groups are fixed and valid, so curl fails to set them only for want of memory. A
// certificate the peer sent never reads like any of these.
bool says_out_of_memory(std::string_view text) {
  static constexpr std::array<std::string_view, 5> marks = {
      "malloc failure",
      "failed setting cipher list",
      "failed setting curves list",
      "failed setting TLS 1.3 cipher",
      "Cannot allocate memory",
  };
  if (std::any_of(marks.begin(), marks.end(),
                  [text](std::string_view mark) { return text.find(mark) != std::string_view::npos; })) {
    return true;
  }
  if (text.find("BIO routines:") != std::string_view::npos && text.find("init fail") != std::string_view::npos) {
    return true;
  }
  return ascii_lower(text).find("out of memory") != std::string::npos;
}

}  // namespace

FailureKind transport_failure(const TransportError& error) {
  const auto code = static_cast<CURLcode>(error.code);
  if (code == CURLE_OUT_OF_MEMORY || says_out_of_memory(error.text)) {
    return out_of_memory("while sending the request");
  }
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::certificate(error.text);
    case CURLE_OPERATION_TIMEDOUT: {
      unsigned limit = settings().connect_timeout;
      if (error.connect_phase && limit != 10) return FailureKind::connect_limit(limit);
      return FailureKind::timeout();
    }
    default:
      return FailureKind::unreachable(error.text);
  }
}

// ---- The exchange ---------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// The exchange begins only once the libraries are loaded (send_hops checks).
const NetLibrary& lib() { return *net_library(); }

struct CurlHandle {
  CURL* easy = lib().easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolved = nullptr;
  ~CurlHandle() {
    lib().slist_free_all(headers);
    lib().slist_free_all(resolved);
    if (easy != nullptr) lib().easy_cleanup(easy);
  }
};

struct UrlHandle {
  CURLU* url = lib().url();
  ~UrlHandle() {
    if (url != nullptr) lib().url_cleanup(url);
  }
  std::string part(CURLUPart which) const {
    char* text = nullptr;
    std::string out;
    if (lib().url_get(url, which, &text, which == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK) {
      out = text;
    }
    lib().free(text);
    return out;
  }
};

// What the exchange does with a response's body once its headers are known.
enum class BodyMode { Unknown, Read, Discard, Skip };

struct Hop {
  std::uint16_t status = 0;
  TextPairs headers;
  bool headers_done = false;
  BodyMode mode = BodyMode::Unknown;
  bool follow = false;  // a redirect that will be followed
  std::size_t wire_bytes = 0;
  std::string body;
  std::optional<GzipDecoder> gzip;
  // Set when the exchange itself stopped the transfer.
  std::optional<TransportError> own_error;
};

bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void decide_body(Hop& hop) {
  if (is_followed_redirect(hop.status) && find_header(hop.headers, "location") != nullptr) {
    hop.follow = true;
    hop.mode = BodyMode::Discard;
  } else if (hop.status == 101 || rate_limit_outcome(hop.status, hop.headers)) {
    // Nothing in the body changes the outcome; a 101 would never end, as no upgrade was asked for.
    hop.mode = BodyMode::Skip;
  } else {
    hop.mode = BodyMode::Read;
    if (const std::string* length = find_header(hop.headers, "content-length")) {
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) {
        // Only a hint: a body that cannot have it all now is refused as it arrives.
        (void)grow_within(hop.body, std::min(n, body_wire_limit), body_wire_limit, this_thread_answer());
      }
    }
    const std::string* encoding = find_header(hop.headers, "content-encoding");
    if (encoding != nullptr && (same_header_name(trim_http_space(*encoding), "gzip") ||
                                same_header_name(trim_http_space(*encoding), "x-gzip"))) {
      hop.gzip.emplace(body_decoded_limit, &this_thread_answer());
    }
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (hop.headers_done) return n;  // trailers
  if (auto status = parse_status_line(line)) {
    // A new response: an interim one came before it.
    hop.status = *status;
    hop.headers.clear();
    return n;
  }
  if (trim_http_space(line).empty()) {
    // 1xx answers other than 101 are interim; the real one follows.
    if (hop.status >= 100 && hop.status < 200 && hop.status != 101) return n;
    hop.headers_done = true;
    decide_body(hop);
    return hop.mode == BodyMode::Skip ? 0 : n;  // stop before the body
  }
  if (!line.empty() && is_http_space(line.front()) && !hop.headers.empty()) {
    hop.headers.back().second += ' ';
    hop.headers.back().second += trim_http_space(line);
    return n;
  }
  if (auto header = parse_header_line(line)) hop.headers.push_back(std::move(*header));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::size_t n = size * count;
  if (!hop.headers_done) {
    hop.headers_done = true;
    decide_body(hop);
  }
  if (hop.mode == BodyMode::Skip) return 0;  // the headers said all there is to say
  hop.wire_bytes += n;
  if (hop.wire_bytes > body_wire_limit) {
    hop.own_error = TransportError{CURLE_FILESIZE_EXCEEDED,
                                   fmt::format("response body exceeds the limit of {} MiB", body_wire_limit >> 20)};
    return 0;
  }
  if (hop.mode == BodyMode::Discard) return n;
  if (hop.gzip) {
    if (!hop.gzip->feed(std::string_view(data, n), hop.body)) {
      hop.own_error = TransportError{hop.gzip->over_limit() ? CURLE_FILESIZE_EXCEEDED : CURLE_BAD_CONTENT_ENCODING,
                                     hop.gzip->error()};
      return 0;
    }
    return n;
  }
  if (grow_within(hop.body, n, body_wire_limit, this_thread_answer()) != Growth::Ok) {
    hop.own_error = TransportError{CURLE_FILESIZE_EXCEEDED, answers_over_pool_text()};
    return 0;
  }
  hop.body.append(data, n);
  return n;
}

// %XX sequences as their bytes; anything else as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Calls `each(name, value, pair)` for every name=value pair of a raw query (a pair without "=" has
// an empty value).
template <class Each>
void for_each_pair(std::string_view query, Each&& each) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    const auto eq = pair.find('=');
    each(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), pair);
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
}

// The raw query of a URL: after the first "?", before any "#".
std::string_view query_of(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

// The credentials of one request, which a failure must never repeat and a redirect to another
// host must never carry.
struct Secrets {
  std::vector<std::string> values;
  // Whether a header or query pair is named as a key, however short its value: such a request is
  // never sent on over plain http.
  bool named = false;

  void add(std::string_view value) {
    // Shorter values would mangle ordinary words, and no key is that short.
    if (trim_white_space(value).size() >= 4) values.emplace_back(value);
  }

  // Longest first, so that a value that holds another is masked whole.
  void finish() {
    std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size() || (a.size() == b.size() && a < b);
    });
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }

  // Whether a value is one of the credentials, white space around either not counting.
  bool holds(std::string_view value) const {
    const std::string_view trimmed = trim_white_space(value);
    return !trimmed.empty() && std::any_of(values.begin(), values.end(), [&](const std::string& secret) {
      return trim_white_space(secret) == trimmed;
    });
  }

  std::string scrub(std::string text) const {
    for (const auto& value : values) text = mask_credential(std::move(text), value, "***");
    // Whatever looks like a URL's query or user info goes as well.
    for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
      std::size_t end = text.find_first_of(" \t\r\n'\"", at + 3);
      if (end == std::string::npos) end = text.size();
      std::string_view url(text.data() + at + 3, end - at - 3);
      std::size_t at_sign = url.substr(0, url.find('/')).rfind('@');
      std::size_t query = url.find('?');
      if (query != std::string_view::npos) {
        text.erase(at + 3 + query, url.size() - query);
      }
      if (at_sign != std::string_view::npos && (query == std::string_view::npos || at_sign < query)) {
        text.erase(at + 3, at_sign + 1);
      }
    }
    return text;
  }
};

Secrets secrets_of(const FetchRequest& request) {
  Secrets secrets;
  for (const auto& [name, value] : request.query) {
    if (!is_credential_query(request, name)) continue;
    secrets.named = true;
    secrets.add(value);
  }
  for_each_pair(query_of(request.url), [&](std::string_view name, std::string_view value, std::string_view) {
    if (!is_credential_query(request, percent_decode(name))) return;
    secrets.named = true;
    secrets.add(value);
    secrets.add(percent_decode(value));
  });
  for (const auto& [name, value] : request.headers) {
    if (!is_credential_header(request, name)) continue;
    secrets.named = true;
    secrets.add(value);
    // "Bearer {token}" and the like: the token alone is what a service would echo.
    if (auto space = value.find(' '); space != std::string::npos) secrets.add(value.substr(space + 1));
  }
  // The user info of the URL itself: user and password, as written and decoded.
  if (auto scheme_end = request.url.find("://"); scheme_end != std::string::npos) {
    std::string_view authority = std::string_view(request.url).substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
      std::string_view info = authority.substr(0, at_sign);
      const auto colon = info.find(':');
      for (std::string_view part :
           {info.substr(0, colon), colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1)}) {
        secrets.add(part);
        secrets.add(percent_decode(part));
      }
    }
  }
  secrets.finish();
  return secrets;
}

// The URL with every query pair that carries one of the request's credentials left out: by the
// pair's name, or by its value when the pair was renamed on the way.
std::string without_credential_pairs(const std::string& url, const FetchRequest& request, const Secrets& secrets) {
  const auto q = url.find('?');
  if (q == std::string::npos) return url;
  const std::string_view query = query_of(url);
  const std::string_view fragment = std::string_view(url).substr(q + 1 + query.size());
  std::string kept;
  for_each_pair(query, [&](std::string_view name, std::string_view value, std::string_view pair) {
    if (is_credential_query(request, percent_decode(name)) || secrets.holds(value) ||
        secrets.holds(percent_decode(value))) {
      return;
    }
    if (!kept.empty()) kept.push_back('&');
    kept.append(pair);
  });
  std::string out = url.substr(0, kept.empty() ? q : q + 1);
  out += kept;
  out += fragment;
  return out;
}

SendOutcome failed_unreachable(const Secrets& secrets, std::string text) {
  return SendOutcome::failed(FailureKind::unreachable(secrets.scrub(std::move(text))));
}

struct Target {
  std::string url;
  std::string scheme;
  std::string host;
  std::string port;
};

// The URL as curl will read it; only http and https are ever fetched. Memory curl could not get
// throws, as an allocation does: send_once says it is this machine's, not the URL's.
std::optional<Target> parse_target(const std::string& url, const std::string* base, std::string& problem) {
  UrlHandle handle;
  if (handle.url == nullptr) throw std::bad_alloc();
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (base != nullptr) {
    const CURLUcode rc = lib().url_set(handle.url, CURLUPART_URL, base->c_str(), flags);
    if (rc == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (rc != CURLUE_OK) {
      problem = "malformed URL";
      return std::nullopt;
    }
  }
  if (CURLUcode rc = lib().url_set(handle.url, CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    if (rc == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    problem = fmt::format("malformed URL: {}", lib().url_strerror(rc));
    return std::nullopt;
  }
  Target target;
  target.scheme = ascii_lower(handle.part(CURLUPART_SCHEME));
  if (target.scheme != "http" && target.scheme != "https") {
    problem = "only http and https URLs are fetched";
    return std::nullopt;
  }
  target.host = ascii_lower(handle.part(CURLUPART_HOST));
  target.port = handle.part(CURLUPART_PORT);
  // Resolve a relative redirect against its base; an absolute request URL stays byte for byte.
  target.url = base != nullptr ? handle.part(CURLUPART_URL) : url;
  return target;
}

// The request as it goes out on one hop of its redirect chain.
struct HopRequest {
  Target target;
  Method method;
  bool send_body;
  bool credentials;  // credential headers still go along
};

constexpr auto machine_limit_pause = std::chrono::milliseconds(50);

// Keeps a request that a page or a service can steer from reaching this machine or its network: a
// redirect from a public address never leads to a loopback, link-local, private or unspecified
// one, and a request that asks for it never reaches a link-local one at all.
struct AddressGuard {
  bool refuse_link_local = false;
  // The first hop's host and, when it was reached without a proxy, the address connected were
  // public. A request that starts inside may go on inside: that is where the user pointed it.
  bool origin_public = true;
  bool redirected = false;  // this hop follows a redirect
  // This hop connects to its host itself, so the address connected is the host's own.
  bool direct = false;
  std::string host;  // this hop's host as its URL names it
  // Why the exchange stopped the connection, when it did.
  std::optional<std::string> refused;
  // The error of a socket the system would not make (too many descriptors open, no memory), or 0.
  int socket_error = 0;

  // Why this hop may not reach an address of this kind, or nothing; `connected` is the address
  // connected, empty when the host is judged by its name.
  std::optional<std::string> refusal(AddressKind kind, std::string_view connected) const {
    if (kind == AddressKind::Public) return std::nullopt;
    const std::string where = connected.empty() ? host : fmt::format("{} at {}", host, connected);
    if (redirected && origin_public) {
      return fmt::format("refused a redirect from a public address to {} ({})", where, address_kind_name(kind));
    }
    if (kind == AddressKind::LinkLocal && refuse_link_local) {
      return fmt::format("refused to fetch from {} (link-local, where cloud metadata services answer)", where);
    }
    return std::nullopt;
  }

  // The address a socket would connect to: refused before a single packet goes out.
  std::optional<std::string> check_socket(const curl_sockaddr& address) const {
    const AddressKind kind = address_kind(&address.addr, address.addrlen);
    if (kind == AddressKind::Public) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = "?";
    const void* ip = nullptr;
    if (address.family == AF_INET) ip = &reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_addr;
    if (address.family == AF_INET6) ip = &reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_addr;
    if (ip != nullptr) inet_ntop(address.family, ip, text, sizeof text);
    return refusal(kind, text);
  }
};

curl_socket_t open_guarded_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& guard = *static_cast<AddressGuard*>(user);
  // Through a proxy the address is the proxy's, which only its own setting chose.
  if (guard.direct && purpose == CURLSOCKTYPE_IPCXN) {
    if (auto why = guard.check_socket(*address)) {
      guard.refused = std::move(why);
      return CURL_SOCKET_BAD;
    }
  }
  const curl_socket_t made = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (made == CURL_SOCKET_BAD && refused_resource(errno)) guard.socket_error = errno;
  return made;
}

// Called once the connection stands, new or reused, before the request is sent: a reused
// connection was never seen by open_guarded_socket on this hop.
int check_connected(void* user, char* primary_ip, char*, int, int) {
  auto& guard = *static_cast<AddressGuard*>(user);
  const AddressKind kind = address_kind(primary_ip);
  if (!guard.redirected && kind != AddressKind::Public) guard.origin_public = false;
  if (auto why = guard.refusal(kind, primary_ip)) {
    guard.refused = std::move(why);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::optional<std::string> request_problem(const FetchRequest& request) {
  // curl reads the URL as a C string and would cut it at a NUL; no control byte belongs in one.
  if (std::any_of(request.url.begin(), request.url.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return std::string("the URL holds a control character; the request was not sent");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) {
      return fmt::format("the header name \"{}\" is not valid; the request was not sent", strip_invisible(name));
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fmt::format("the value of header \"{}\" holds a line break or NUL; the request was not sent", name);
    }
  }
  return std::nullopt;
}

struct HopResult {
  Hop hop;
  std::optional<TransportError> error;
  // This machine refused the exchange a descriptor, a thread or memory: its limit, which may pass as
  // other requests of this process end. Reported as what it is, before any transport error.
  std::optional<FailureKind> limit;
};

// A name the exchange could not look up, as curl itself would have said it; a lookup this machine
// refused is its limit.
HopResult lookup_refused(const HttpAgent::LookupRefusal& refused) {
  HopResult result;
  switch (refused.error.kind) {
    case LookupError::Kind::Memory:
      result.limit = out_of_memory("while looking up " + refused.name);
      break;
    case LookupError::Kind::Descriptors:
      result.limit = descriptors_refused(refused.error.error);
      break;
    case LookupError::Kind::NotFound:
      result.error = refused.proxy
                         ? TransportError{CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: " + refused.name}
                         : TransportError{CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: " + refused.name};
      break;
  }
  return result;
}

HopResult exchange(const FetchRequest& request, const HopRequest& hop_request, const std::string& json_body,
                   Clock::time_point deadline, const Secrets& secrets, AddressGuard& guard) {
  HopResult result;
  CurlHandle handle;
  if (handle.easy == nullptr) {
    result.error = TransportError{CURLE_OUT_OF_MEMORY, "could not start a transfer"};
    return result;
  }
  CURL* easy = handle.easy;
  const NetLibrary& net = lib();
  const HttpAgent& agent = *request.agent;
  if (auto refused = agent.configure(easy, hop_request.target.scheme == "https", hop_request.target.host)) {
    if (is_machine_failure(*refused)) {
      result.limit = std::move(*refused);
      return result;
    }
    result.error = TransportError{
        refused->kind() == FailureKind::Kind::Certificate ? CURLE_SSL_CACERT_BADFILE : CURLE_COULDNT_RESOLVE_PROXY,
        refused->text()};
    return result;
  }

  std::vector<std::string> names;
  if (auto refused = agent.look_up_names(hop_request.target.host, hop_request.target.port, names)) {
    return lookup_refused(*refused);
  }
  for (const std::string& name : names) handle.resolved = net.slist_append(handle.resolved, name.c_str());
  if (handle.resolved != nullptr) net.easy_setopt(easy, CURLOPT_RESOLVE, handle.resolved);
  // After the lookup, which takes its time out of the request's.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) {
    result.error = TransportError{CURLE_OPERATION_TIMEDOUT, "the request's deadline passed"};
    return result;
  }
  net.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  net.easy_setopt(easy, CURLOPT_URL, hop_request.target.url.c_str());

  bool has_accept = false, has_encoding = false, has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!hop_request.credentials && is_credential_header(request, name)) continue;
    has_accept |= same_header_name(name, "accept");
    has_encoding |= same_header_name(name, "accept-encoding");
    has_content_type |= same_header_name(name, "content-type");
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    handle.headers = net.slist_append(handle.headers, line.c_str());
  }
  if (!has_accept) handle.headers = net.slist_append(handle.headers, "Accept: */*");
  if (!has_encoding) handle.headers = net.slist_append(handle.headers, "Accept-Encoding: gzip");
  // No "Expect: 100-continue" round trip before a large body.
  handle.headers = net.slist_append(handle.headers, "Expect:");
  if (hop_request.method == Method::Post) {
    net.easy_setopt(easy, CURLOPT_POST, 1L);
    const std::string empty;
    const std::string& payload = hop_request.send_body ? json_body : empty;
    if (!has_content_type) {
      handle.headers = net.slist_append(
          handle.headers, hop_request.send_body ? "Content-Type: application/json; charset=utf-8" : "Content-Type:");
    }
    net.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    net.easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, payload.c_str());
  } else {
    net.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  net.easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers);

  char error_buffer[CURL_ERROR_SIZE] = {};
  net.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  net.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  net.easy_setopt(easy, CURLOPT_HEADERDATA, &result.hop);
  net.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  net.easy_setopt(easy, CURLOPT_WRITEDATA, &result.hop);
  // Through a proxy the address connected is the proxy's, so only the host's name says where the
  // request goes.
  guard.direct = agent.goes_direct(hop_request.target.host);
  guard.host = hop_request.target.host;
  guard.refused.reset();
  guard.socket_error = 0;
  // Every socket is made here, so that one the system refuses is known for what it is.
  net.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_guarded_socket);
  net.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &guard);
  if (guard.direct) {
    net.easy_setopt(easy, CURLOPT_PREREQFUNCTION, check_connected);
    net.easy_setopt(easy, CURLOPT_PREREQDATA, &guard);
  }

  CURLcode rc = net.easy_perform(easy);
  if (rc != CURLE_OK && guard.refused) {
    result.error = TransportError{CURLE_COULDNT_CONNECT, std::move(*guard.refused)};
    return result;
  }
  if (rc != CURLE_OK && guard.socket_error != 0) {
    result.limit = descriptors_refused(guard.socket_error);
    return result;
  }
  // A name curl still looks up itself (an international one) runs on a thread of its own, which the
  // system may refuse as it refuses workers.
  if ((rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) &&
      std::string_view(error_buffer).find("thread failed to start") != std::string_view::npos) {
    result.limit = thread_refused("the thread that looks up the host's address");
    return result;
  }
  Hop& hop = result.hop;
  if (!hop.headers_done && rc == CURLE_OK) {
    hop.headers_done = true;
    decide_body(hop);
  }
  if (hop.own_error) {
    result.error = std::move(hop.own_error);
    result.error->text = secrets.scrub(std::move(result.error->text));
    return result;
  }
  if (rc == CURLE_WRITE_ERROR && hop.mode == BodyMode::Skip) return result;
  if (rc == CURLE_OK && hop.gzip && !hop.gzip->finish()) {
    result.error = TransportError{CURLE_BAD_CONTENT_ENCODING, hop.gzip->error()};
    return result;
  }
  if (rc != CURLE_OK) {
    TransportError error;
    error.code = rc;
    error.text = secrets.scrub(error_buffer[0] != '\0' ? error_buffer : net.easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t pretransfer = 0;
      net.easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      // The connect timeout fired only when it ran out before the request's own deadline.
      auto connect_limit = std::chrono::milliseconds(static_cast<long long>(agent.connect_timeout()) * 1000);
      error.connect_phase = pretransfer == 0 && connect_limit < remaining;
    }
    result.error = std::move(error);
  }
  return result;
}

// Descriptors and threads are given back as other requests of this process end: a hop this machine
// refused one waits for it, within the request's deadline and the run's, rather than fail a source
// that was never reached. A request that then runs out of time spent it waiting for this machine, so
// its failure is the machine's, not the source's.
HopResult exchange_within_limits(const FetchRequest& request, const HopRequest& hop_request,
                                 const std::string& json_body, Clock::time_point deadline, const Secrets& secrets,
                                 AddressGuard& guard) {
  std::optional<FailureKind> waited_for;
  const Clock::time_point give_up = std::min(deadline, resource_wait_deadline());
  for (;;) {
    HopResult result = exchange(request, hop_request, json_body, deadline, secrets, guard);
    if (!result.limit) {
      if (waited_for && result.error && result.error->code == CURLE_OPERATION_TIMEDOUT) {
        result.error.reset();
        result.limit = std::move(waited_for);
      }
      return result;
    }
    if (Clock::now() + machine_limit_pause >= give_up) return result;
    waited_for = result.limit;
    std::this_thread::sleep_for(machine_limit_pause);
  }
}

// Well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
SendOutcome classify(Hop& hop) {
  if (auto limited = rate_limit_outcome(hop.status, hop.headers)) return std::move(*limited);
  // A catalogue can be tens of megabytes: copy only when something must be replaced.
  std::string text = is_valid_utf8(hop.body) ? std::move(hop.body) : utf8_lossy(hop.body);
  std::string().swap(hop.body);
  if (hop.status >= 200 && hop.status <= 299) return SendOutcome::body(std::move(text));
  if (hop.status == 401 || hop.status == 403) {
    if (is_challenge_page(text)) return SendOutcome::failed(FailureKind::blocked());
    return SendOutcome::failed(FailureKind::unauthorized(hop.status));
  }
  return SendOutcome::failed(FailureKind::status(hop.status));
}

SendOutcome send_hops(const FetchRequest& request) {
  Secrets secrets = secrets_of(request);
  if (request.agent == nullptr) return failed_unreachable(secrets, "the request has no HTTP agent");
  if (auto problem = request_problem(request)) return failed_unreachable(secrets, std::move(*problem));
  if (net_library() == nullptr) return SendOutcome::failed(net_library_failure());

  std::string problem;
  auto target = parse_target(append_query(request.url, request.query), nullptr, problem);
  if (!target) return failed_unreachable(secrets, std::move(problem));

  std::string json_body;
  if (request.method == Method::Post && request.body) {
    json_body = request.body->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  HopRequest hop_request{std::move(*target), request.method, request.method == Method::Post && request.body.has_value(),
                         true};
  const auto deadline = Clock::now() + request.timeout;
  AddressGuard guard;
  guard.refuse_link_local = request.refuse_link_local;

  for (int redirects = 0;; ++redirects) {
    // The host as named is judged before anything is resolved or connected.
    guard.redirected = redirects > 0;
    guard.host = hop_request.target.host;
    const AddressKind named = address_kind(hop_request.target.host);
    if (!guard.redirected && named != AddressKind::Public) guard.origin_public = false;
    if (auto why = guard.refusal(named, {})) return failed_unreachable(secrets, std::move(*why));

    HopResult result = exchange_within_limits(request, hop_request, json_body, deadline, secrets, guard);
    if (result.limit) return SendOutcome::failed(std::move(*result.limit));
    if (result.error) return SendOutcome::failed(transport_failure(*result.error));
    Hop& hop = result.hop;
    if (!hop.follow) return classify(hop);

    if (redirects == redirect_limit) {
      return failed_unreachable(secrets, fmt::format("too many redirects (more than {})", redirect_limit));
    }
    const std::string& location = *find_header(hop.headers, "location");
    auto next = parse_target(location, &hop_request.target.url, problem);
    if (!next) return failed_unreachable(secrets, "redirected to an unusable URL: " + problem);
    if (secrets.named && hop_request.target.scheme == "https" && next->scheme == "http") {
      return failed_unreachable(secrets, "refused a redirect from https to plain http that would expose a credential");
    }
    if (next->scheme != hop_request.target.scheme || next->host != hop_request.target.host ||
        next->port != hop_request.target.port) {
      hop_request.credentials = false;
    }
    // A Location that repeats the query would carry a key along; the hop goes on without it, as it
    // does without the credential headers.
    if (!hop_request.credentials) next->url = without_credential_pairs(next->url, request, secrets);
    // As browsers do: 303 always, and 301 or 302 after a POST, go on as GET without the body.
    if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && hop_request.method == Method::Post)) {
      hop_request.method = Method::Get;
      hop_request.send_body = false;
    }
    hop_request.target = std::move(*next);
  }
}

}  // namespace

std::string mask_credential(std::string text, std::string_view credential, std::string_view mask) {
  // A service may quote the key as sent, percent-encoded as in the URL, or after trimming its own
  // words: a key written with a space at its end then stands at the end of the text without it.
  const std::string_view trimmed = trim_white_space(credential);
  if (trimmed.empty()) return text;
  std::vector<std::string> forms = {percent_encode(credential), std::string(credential), percent_encode(trimmed),
                                    std::string(trimmed)};
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
      text.replace(at, form.size(), mask);
      at += mask.size();
    }
  }
  return text;
}

std::string without_request_secrets(const FetchRequest& request, std::string text) {
  return secrets_of(request).scrub(std::move(text));
}

SendOutcome send_once(const FetchRequest& request) {
  if (offline()) return SendOutcome::failed(FailureKind::offline());
  // The thread's previous answer has been read by now; this one takes its place in the pool.
  AnswerCharge& charge = this_thread_answer();
  charge.release();
  try {
    SendOutcome outcome = send_hops(request);
    if (!outcome.is_body()) {
      charge.release();
    } else if (!charge.settle(outcome.body().capacity())) {
      charge.release();
      return SendOutcome::failed(FailureKind::unreachable(answers_over_pool_text()));
    }
    return outcome;
  } catch (const std::bad_alloc&) {
    refill_memory_reserve();
    return SendOutcome::failed(out_of_memory());
  } catch (const std::exception& e) {
    return SendOutcome::failed(FailureKind::unreachable(e.what()));
  } catch (...) {
    return SendOutcome::failed(FailureKind::unreachable("unexpected failure in the HTTP exchange"));
  }
}

}  // namespace quorvane::core
