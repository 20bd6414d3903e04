/*
 * Shared helpers for source adapters: requests with a deadline, query pairs and an authorization
 * header, the query rewrite tried when a service rejects query syntax, DOI links, and small checks
 * on JSON answers and failures. The rewrite runs in a fixed order: syntax bytes become spaces, the
 * words are rejoined with OR, AND and NOT lowered, and query_to_retry decides whether a second
 * request could change anything.
 */
#include "sources/toolkit.h"

#include <algorithm>

#include "build_config.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {
namespace {

constexpr std::string_view query_syntax = "+-=&|<>!(){}[]^\"~*?:\\/";

std::string base64(std::string_view bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per three bytes, rounded up: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One leftover byte gives two characters and "=="; two give three characters and one "=", so the
  // output is always a multiple of four.
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += left == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

core::FetchRequest live_request(std::shared_ptr<core::HttpAgent> agent, std::string url) {
  return core::get_request(std::move(agent), std::move(url), live_deadline);
}

core::FetchRequest catalog_request(std::shared_ptr<core::HttpAgent> agent, std::string url) {
  return core::get_request(std::move(agent), std::move(url), catalog_deadline);
}

core::FetchRequest add_query_u32(core::FetchRequest request, std::string_view name, std::uint32_t value) {
  return add_query_owned(std::move(request), name, std::to_string(value));
}

core::FetchRequest add_query_owned(core::FetchRequest request, std::string_view name, std::string value) {
  request.query.emplace_back(std::string(name), std::move(value));
  return request;
}

core::FetchRequest add_authorization_header(core::FetchRequest request, std::string value) {
  return core::with_credential_header(std::move(request), "Authorization", value);
}

std::string authorization_value(const core::Credential& credential) {
  // Any credential that is not a Token is read as a UserKey; std::get would throw if it held
  // neither.
  if (const auto* token = std::get_if<core::Token>(&credential)) return "Bearer " + token->value;
  const auto& pair = std::get<core::UserKey>(credential);
  return "Basic " + base64(pair.user + ":" + pair.key);
}

// The reference points into the credential, so it lives only as long as the credential does.
const std::string& secret_text(const core::Credential& credential) {
  if (const auto* token = std::get_if<core::Token>(&credential)) return token->value;
  return std::get<core::UserKey>(credential).key;
}

std::string strip_query_syntax(std::string_view query) {
  // Every syntax character is ASCII, and no byte of a multi-byte UTF-8 character is, so replacing
  // bytes keeps every other character whole.
  std::string out(query);
  // Example: "C++ rust" becomes "C   rust"; lowercase_operator_words later rejoins the words with
  // single spaces.
  for (char& c : out) {
    if (is_query_syntax(c)) c = ' ';
  }
  return out;
}

std::optional<std::string> lowercase_operators(core::Words& words) {
  const auto word = words.next();
  if (!word) return std::nullopt;
  // Only the exact upper-case forms change; "Or" and "and" pass as they are.
  if (*word == "OR") return "or";
  if (*word == "AND") return "and";
  if (*word == "NOT") return "not";
  return std::string(*word);
}

std::string lowercase_operator_words(std::string_view text) {
  core::Words words{text};
  std::string joined;
  joined.reserve(text.size());
  while (auto word = lowercase_operators(words)) {
    if (!joined.empty()) joined += ' ';
    joined += *word;
  }
  return joined;
}

std::string rewrite_query(std::string_view query) { return lowercase_operator_words(strip_query_syntax(query)); }

std::optional<std::string> query_to_retry(std::string rewritten, std::string_view sent) {
  // Example: "***" rewrites to the empty string, and "soil carbon" rewrites to itself; neither is
  // worth a second request.
  if (rewritten.empty() || rewritten == sent) return std::nullopt;
  return rewritten;
}

std::optional<std::string> rewritten_query(std::string_view query) {
  return query_to_retry(rewrite_query(query), query);
}

std::string doi_link(std::string_view doi) {
  std::string link(build::doi_resolver);
  link.reserve(link.size() + doi.size());
  // Each byte is looked at once, so the "%25" written for a "%" is never escaped again. Example:
  // "10.1/a#b" becomes the resolver prefix and "10.1/a%23b".
  for (char c : doi) {
    switch (c) {
      case '%':
        link += "%25";
        break;
      case '#':
        link += "%23";
        break;
      case '?':
        link += "%3F";
        break;
      default:
        link += c;
    }
  }
  return link;
}

core::Result<const nlohmann::json*, core::FailureKind> find_items(const nlohmann::json& answer,
                                                                  std::string_view pointer, std::string_view missing) {
  const nlohmann::json* items = core::json_at(answer, pointer);
  if (items == nullptr) return core::fail(core::FailureKind::shape(std::string(missing)));
  return items;
}

std::optional<core::FailureKind> catalog_list_failure(const CatalogList& list, bool listed, std::size_t elements) {
  // Example: with missing text set, an answer with no array there fails, an empty array fails only
  // when empty_fails is set, and a non-empty array never fails; without missing text nothing
  // fails.
  if (!list.missing || (listed && (elements > 0 || !list.empty_fails))) return std::nullopt;
  return core::FailureKind::shape(std::string(*list.missing));
}

StreamedAnswer streamed_answer(core::FetchRequest request) {
  // The request is moved into the function; each call passes it with the caller's stream to
  // core::get_json_stream.
  return [request = std::move(request)](const core::ItemsStream& stream) {
    return core::get_json_stream(request, stream);
  };
}

bool is_query_syntax(char c) { return query_syntax.find(c) != std::string_view::npos; }

std::optional<std::string_view> text_between(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  // The close is looked for only after the open ends, so a close earlier in the text is passed
  // over.
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

bool member_is(const nlohmann::json& entry, std::string_view name, std::string_view value) {
  if (!entry.is_object()) return false;
  const auto found = entry.find(name);
  // A member present but not a string, such as a number with the same digits, does not match.
  return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

bool is_status(const core::FailureKind& failure, std::uint16_t status) {
  // The kind is checked first, so http_status is read only from a Status failure.
  return failure.kind() == core::FailureKind::Kind::Status && failure.http_status() == status;
}

bool has_next_link(const nlohmann::json& answer) {
  const nlohmann::json* next = core::json_at(answer, "/links/next");
  // A next link present but null counts as no next page.
  return next != nullptr && !next->is_null();
}

bool is_one_of_statuses(const core::FailureKind& failure, std::initializer_list<std::uint16_t> statuses) {
  // Example: a 429 failure against {429, 503} matches; an empty list never does.
  return std::any_of(statuses.begin(), statuses.end(),
                     [&](std::uint16_t status) { return is_status(failure, status); });
}

}  // namespace quorvane::sources
