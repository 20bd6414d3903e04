/*
 * Searches NCBI GEO in two E-utilities calls. An esearch on the gds database, limited to series
 * and dataset entry types, yields ids. Unless that list is empty, an esummary for those ids yields
 * summaries, which become records in id order up to the limit. Both requests share the common
 * parameters, and the NCBI key is added when the context has one. Each answer first passes a check
 * for an error the service can send with HTTP 200; the key is masked out of any failure text that
 * check produces.
 */
#include "sources/geo.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "build_config.h"
#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

core::FetchRequest eutils_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                  std::string_view tool) {
  // The tool name is appended to the E-utilities base, and the shared parameters follow.
  auto request = live_request(std::move(agent), fmt::format("{}/{}", ncbi_eutils_base, tool));
  return ncbi_common_params(std::move(request), credentials);
}

// The service's own error words may quote the request back; the key never goes on into a failure.
core::FailureKind without_key(core::FailureKind failure, const core::Credentials& credentials) {
  const core::FoundCredential* key = credentials.find(core::CredentialKey::NcbiApiKey);
  // Only shape failures carry the service's own text, so other kinds are returned unchanged. They
  // are also unchanged when no key is configured.
  if (key == nullptr || failure.kind() != core::FailureKind::Kind::Shape) return failure;
  std::string text = core::mask_credential(failure.text(), secret_text(key->credential), "NCBI_API_KEY");
  // When masking changes nothing, the original failure object is kept.
  if (text == failure.text()) return failure;
  return core::FailureKind::shape(std::move(text));
}

// A reader of an E-utilities answer that first takes the error the service may answer with HTTP 200
// as the failure it names.
template <class Reader>
auto unless_ncbi_error(const core::Credentials& credentials, Reader read) {
  // `credentials` is captured by reference, so the returned reader must not outlive it. The return
  // type is the reader's own, so a failure converts to it.
  return [&credentials, read](const json& answer) -> decltype(read(answer)) {
    if (auto error = ncbi_error_check(answer)) return core::fail(without_key(std::move(*error), credentials));
    return read(answer);
  };
}

}  // namespace

core::FetchRequest ncbi_common_params(core::FetchRequest request, const core::Credentials& credentials) {
  // JSON mode is required, because every answer here is read as JSON.
  request = core::add_query(std::move(request), "retmode", "json");
  request = core::add_query(std::move(request), "tool", "quorvane");
  request = core::add_query(std::move(request), "email", build::contact);
  if (const core::FoundCredential* key = credentials.find(core::CredentialKey::NcbiApiKey)) {
    request = core::with_credential_query(std::move(request), "api_key", secret_text(key->credential));
  }
  return request;
}

std::optional<core::FailureKind> ncbi_error_check(const json& answer) {
  auto message = core::json_text_at(answer, "/error");
  // A top-level "error" is checked first, then esearch's nested "ERROR".
  if (!message) message = core::json_text_at(answer, "/esearchresult/ERROR");
  if (!message) return std::nullopt;
  // Any message containing "rate limit", in any case, becomes a rate-limited failure. Any other
  // message becomes a shape failure.
  if (core::lower_text(*message).find("rate limit") != std::string::npos) return core::FailureKind::rate_limited();
  return core::FailureKind::shape(std::move(*message));
}

core::FetchRequest geo_search_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                      std::string_view query, std::uint64_t limit) {
  auto request = eutils_request(std::move(agent), credentials, "esearch.fcgi");
  request = core::add_query(std::move(request), "db", "gds");
  // The query is parenthesised so that an OR inside it cannot escape the entry-type filter. For
  // example, "cancer OR liver" becomes "(cancer OR liver) AND (gse[ETYP] OR gds[ETYP])".
  request = add_query_owned(std::move(request), "term", fmt::format("({}) AND (gse[ETYP] OR gds[ETYP])", query));
  return add_query_display(std::move(request), "retmax", limit);
}

core::FetchRequest geo_summary_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                       const std::vector<std::string>& ids) {
  auto request = eutils_request(std::move(agent), credentials, "esummary.fcgi");
  request = core::add_query(std::move(request), "db", "gds");
  // All ids go in a single comma-joined parameter, so one esummary call covers the whole search.
  return add_query_owned(std::move(request), "id", fmt::format("{}", fmt::join(ids, ",")));
}

core::Result<std::vector<std::string>, core::FailureKind> read_geo_ids(const json& answer) {
  const json* list = core::json_at(answer, "/esearchresult/idlist");
  // A missing idlist fails, but an empty idlist is a valid answer with no ids.
  if (list == nullptr || !list->is_array()) return core::fail(core::FailureKind::shape("no esearchresult idlist"));
  std::vector<std::string> ids;
  for (const json& id : *list) {
    // Entries that are not strings are silently dropped.
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::string geo_accession_url(std::string_view accession) {
  return fmt::format("{}?acc={}", geo_accession_page, accession);
}

std::optional<core::Dataset> geo_summary_to_dataset(const json& summary) {
  const auto accession = core::json_text_at(summary, "/accession");
  if (!accession) return std::nullopt;
  const auto title = core::json_text_at(summary, "/title");
  if (!title) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*title, geo_accession_url(*accession));
  dataset = core::set_description(std::move(dataset), core::json_text_at(summary, "/summary"));
  dataset.publisher = "NCBI GEO";
  if (auto published = core::json_text_at(summary, "/pdat")) {
    // Slashes become dashes before normalizing, so a year/month/day text is read as
    // year-month-day.
    std::replace(published->begin(), published->end(), '/', '-');
    dataset.updated = core::normalize_date(*published);
  }
  if (const auto gse = core::json_text_at(summary, "/gse")) {
    std::string series = geo_accession_url(fmt::format("GSE{}", *gse));
    // The series alias is added only when it differs from the main link. An accession that is
    // itself that series gets no duplicate.
    if (series != dataset.url) dataset.aliases.push_back(std::move(series));
  }
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_geo_summaries(const json& answer, const std::vector<std::string>& ids, std::uint64_t limit) {
  const auto result = answer.find("result");
  // A non-object answer, or one with no "result" member, fails as a shape failure.
  if (!answer.is_object() || result == answer.end()) return core::fail(core::FailureKind::shape("no esummary result"));
  std::vector<core::Dataset> records;
  // Each id is looked up as a member name as it stands, never read as a path: an id such as
  // "uids" or "1/title" from the answer then finds nothing rather than some other member.
  if (!result->is_object()) return records;
  for (const std::string& id : ids) {
    // Ids are taken in search order, and reading stops once `limit` records are built.
    if (records.size() >= limit) break;
    const auto summary = result->find(id);
    // Ids with no matching summary are skipped.
    if (summary == result->end()) continue;
    if (auto record = geo_summary_to_dataset(*summary)) records.push_back(std::move(*record));
  }
  return records;
}

SourceAnswer search_geo_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                             const core::Credentials& credentials, std::string_view query, std::uint64_t limit) {
  // The error check runs before the idlist check, so a service error is not misreported as a
  // missing idlist.
  auto ids = ask_json_with(exchange, geo_search_request(agent, credentials, query, limit),
                           unless_ncbi_error(credentials, read_geo_ids));
  if (!ids) return core::fail(std::move(ids).error());
  // No ids means no esummary request at all.
  if (ids->empty()) return std::vector<core::Dataset>{};
  // `ids` and `limit` are captured by reference. This holds only because the reader runs within
  // this call.
  const auto read_summaries = [&](const json& answer) { return read_geo_summaries(answer, *ids, limit); };
  // The agent is moved into the second request because nothing uses it afterwards.
  return ask_json_with(exchange, geo_summary_request(std::move(agent), credentials, *ids),
                       unless_ncbi_error(credentials, read_summaries));
}

SourceAnswer search_geo(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  // Searching passes core::get_json as the exchange that both requests go through.
  return search_geo_with(core::get_json, context.agent, context.credentials, query, limit);
}

}  // namespace quorvane::sources
