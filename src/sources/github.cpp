/*
 * Searches GitHub for repositories carrying the dataset topic and turns each one into a Dataset.
 * github_request builds the call, and search_github passes it to ask_json together with
 * read_github_answer. That reader finds the items array, or fails with its message when the array
 * is missing. It then passes the items and the limit to map_items with github_item_to_dataset,
 * which drops any repository without a full name or page link.
 */
#include "sources/github.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/json_lookup.h"
#include "core/query_pairs.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

using nlohmann::json;

namespace {

// Sizes are reported in KiB; from 2^54 KiB on the byte count would not fit in 64 bits.
constexpr std::uint64_t largest_kib = std::uint64_t{1} << 54;

}  // namespace

core::FetchRequest github_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                  std::string_view query, std::uint64_t limit) {
  auto request = live_request(std::move(agent), fmt::format("{}/search/repositories", github_api_host));
  request = add_query_owned(std::move(request), "q", fmt::format("{} topic:dataset", query));
  // The page size is held to 1..100, so a limit of 0 still asks for 1 repository and a limit of
  // 250 asks for 100.
  request = core::add_query_int(std::move(request), "per_page", std::clamp<std::uint64_t>(limit, 1, 100));
  request = core::with_header(std::move(request), "X-GitHub-Api-Version", "2022-11-28");
  if (const core::FoundCredential* token = credentials.find(core::CredentialKey::GithubToken)) {
    request = add_authorization_header(std::move(request), authorization_value(token->credential));
  }
  return request;
}

std::optional<core::Dataset> github_item_to_dataset(const json& item) {
  const auto name = core::json_text_at(item, "/full_name");
  if (!name) return std::nullopt;
  const auto url = core::json_text_at(item, "/html_url");
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(*name, *url);
  dataset = core::set_description(std::move(dataset), core::json_text_at(item, "/description"));
  dataset.publisher = core::json_text_at(item, "/owner/login");
  dataset.license = core::json_text_at(item, "/license/spdx_id");
  // NOASSERTION marks a repository whose licence was not recognised, so it is recorded as no
  // licence rather than as a licence name.
  if (dataset.license == "NOASSERTION") dataset.license.reset();
  dataset.updated = core::normalize_date(core::json_text_at(item, "/pushed_at"));
  // The size stays unset when it is missing or at least 2^54 KiB. For example, 2^54 - 1 KiB times
  // 1024 still fits in 64 bits, but 2^54 KiB would wrap.
  if (const auto kib = core::json_u64(item, "/size"); kib && *kib < largest_kib) dataset.size_bytes = *kib * 1024;
  dataset.popularity = core::json_u64(item, "/stargazers_count");
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_github_answer(const json& answer, std::uint64_t limit) {
  const auto items = find_items(answer, "/items", "no items array");
  if (!items) return core::fail(items.error());
  return map_items(*items.value(), limit, github_item_to_dataset);
}

SourceAnswer search_github(const core::SourceContext& context, std::string_view query, std::uint64_t limit) {
  return ask_json(github_request(context.agent, context.credentials, query, limit), read_github_answer, limit);
}

}  // namespace quorvane::sources
