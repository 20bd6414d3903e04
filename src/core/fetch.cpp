/*
 * Builds GET requests, sends them with at most one retry, and reads JSON answers under this
 * thread's answer memory charge. The with_ helpers take the request by value and return it with
 * one header or query pair added. The credential variants also record the name in a list of its
 * own. get_json, get_json_cut and get_json_stream all go through get_json_with, which asks for
 * JSON, reads the body and turns reader bounds and parse problems into failures. certificate_hint
 * inspects the root store variables for advice after a certificate failure.
 */
#include "core/fetch.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/answer_memory.h"
#include "core/json_read.h"
#include "core/net_library.h"
#include "core/text.h"

namespace quorvane::core {

FetchRequest get_request(std::shared_ptr<HttpAgent> agent, std::string url, std::chrono::milliseconds deadline,
                         LinkLocal refused) {
  FetchRequest request;
  request.agent = std::move(agent);
  request.method = Method::Get;
  request.url = std::move(url);
  request.timeout = deadline;
  // Only Always sets the flag; AfterRedirect leaves refuse_link_local false.
  request.refuse_link_local = refused == LinkLocal::Always;
  return request;
}

FetchRequest with_header(FetchRequest request, std::string_view name, std::string_view value) {
  request.headers.emplace_back(name, value);
  return request;
}

FetchRequest with_credential_header(FetchRequest request, std::string_view name, std::string_view value) {
  // The name goes into credential_headers as well as into headers, so a credential header is the
  // only kind listed in both.
  request.credential_headers.emplace_back(name);
  request.headers.emplace_back(name, value);
  return request;
}

FetchRequest with_credential_query(FetchRequest request, std::string_view name, std::string_view value) {
  request.credential_query.emplace_back(name);
  request.query.emplace_back(name, value);
  return request;
}

namespace {

// The second attempt gets no further retry. A body passes through, any Retry-After becomes
// RateLimited whatever its length, and a failure is returned as it is.
Result<std::string, FailureKind> after_retry(SendOutcome outcome) {
  if (outcome.is_body()) return std::move(outcome).body();
  if (outcome.is_retry_after()) return fail(FailureKind::rate_limited());
  return fail(std::move(outcome).failure());
}

}  // namespace

Result<std::string, FailureKind> send_with_retry(FetchRequest request) {
  SendOutcome first = send_once(request);
  if (first.is_body()) return std::move(first).body();
  if (first.is_failed()) {
    // Without the network library no second attempt can go out either.
    if (first.failure().kind() != FailureKind::Kind::Unreachable || net_library_failed()) {
      return fail(std::move(first).failure());
    }
    // A dropped pooled connection or a momentary network error.
    std::this_thread::sleep_for(unreachable_retry_wait);
    return after_retry(send_once(request));
  }
  std::uint64_t delay = first.retry_after_seconds();
  // A Retry-After of 4 waits four seconds and retries, 5 exceeds longest_retry_wait and fails at
  // once as RateLimited, and 0 retries with no wait.
  if (delay > static_cast<std::uint64_t>(longest_retry_wait.count())) return fail(FailureKind::rate_limited());
  if (delay > 0) std::this_thread::sleep_for(std::chrono::seconds(delay));
  return after_retry(send_once(request));
}

namespace {

Result<nlohmann::json, FailureKind> get_json_with(FetchRequest request, const ItemsCut* cut,
                                                  const ItemsStream* stream = nullptr) {
  AnswerCharge& charge = this_thread_answer();
  request = with_header(std::move(request), "Accept", "application/json");
  JsonRead read;
  {
    auto body = send_with_retry(request);
    if (!body) return fail(std::move(body).error());
    if (stream != nullptr) {
      // Nothing reads the body after the list: its memory goes back as the list is read.
      read = read_json_consuming(std::move(body).value(), charge, *stream);
    } else {
      // A cut arrives only through get_json_cut; plain get_json reads the whole answer.
      read = cut != nullptr ? read_json(body.value(), charge, *cut) : read_json(body.value(), charge);
    }
  }
  if (read.over_bound) {
    // Each failure path releases the charge before returning, so a rejected answer keeps nothing
    // charged.
    charge.release();
    return fail(FailureKind::unreachable(std::move(*read.over_bound)));
  }
  if (read.problem) {
    charge.release();
    // The reader quotes the answer, and an answer may echo the request with a key in its query.
    return fail(FailureKind::shape(fmt::format("not JSON: {}", without_request_secrets(request, *read.problem))));
  }
  // The body is gone; the tree stays charged while the source reads it.
  (void)charge.settle(read.tree_bytes);
  return std::move(read.value);
}

}  // namespace

Result<nlohmann::json, FailureKind> get_json(FetchRequest request) {
  return get_json_with(std::move(request), nullptr);
}

Result<nlohmann::json, FailureKind> get_json_cut(FetchRequest request, const ItemsCut& cut) {
  return get_json_with(std::move(request), &cut);
}

Result<nlohmann::json, FailureKind> get_json_stream(FetchRequest request, const ItemsStream& stream) {
  return get_json_with(std::move(request), nullptr, &stream);
}

std::string certificate_hint() {
  if (const char* file = std::getenv("SSL_CERT_FILE")) {
    std::error_code ec;
    // The file must be a regular file that opens for reading; a directory or a missing path
    // produces the advice naming it.
    bool regular = std::filesystem::is_regular_file(file, ec);
    bool readable = regular && std::ifstream(file, std::ios::binary).is_open();
    if (!readable) {
      return fmt::format(
          "SSL_CERT_FILE names \"{}\", which cannot be read; point it at a PEM bundle of root "
          "certificates, or unset it to use the system's",
          file);
    }
  }
  if (const char* dirs = std::getenv("SSL_CERT_DIR")) {
    std::string_view rest = dirs;
    while (true) {
      // The list is split at colons. Empty entries, as in "a::b" or a trailing colon, are skipped,
      // and the first directory that cannot be opened is named.
      auto colon = rest.find(':');
      std::string entry(rest.substr(0, colon));
      if (!entry.empty()) {
        std::error_code ec;
        std::filesystem::directory_iterator it(entry, ec);
        if (ec) {
          return fmt::format(
              "SSL_CERT_DIR names \"{}\", which cannot be read; point it at a directory of root "
              "certificates, or unset it to use the system's",
              entry);
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Reached when neither variable is set or every named location can be read.
  return "install the distribution's ca-certificates package, or point SSL_CERT_FILE at a PEM bundle "
         "of root certificates";
}

}  // namespace quorvane::core
