/*
 * Checks the GitHub source, which looks for repositories tagged with the dataset topic.
 * github_request builds the search with an API version header and an optional bearer token, and
 * github_item_to_dataset maps one repository to a record. read_github_answer walks the items array
 * up to a limit, and search_github runs the call through the HTTP fixture. The last tests pin
 * where the token may appear: on the search host, but not after a redirect to another host and not
 * in a rate-limit failure.
 */
#include "sources/github.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Stores the token as the GitHub token, recorded as coming from the GITHUB_TOKEN variable.
core::Credentials with_github_token(std::string token) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::GithubToken, {core::Token{std::move(token)}, core::EnvOrigin{"GITHUB_TOKEN"}});
  return credentials;
}

// One repository of the search API's answer, trimmed to the members that matter plus a few others.
const char* const repository = R"({
  "id": 123456,
  "name": "climate-data",
  "full_name": "noaa/climate-data",
  "private": false,
  "owner": {"login": "noaa", "id": 99, "type": "Organization"},
  "html_url": "https://github.com/noaa/climate-data",
  "description": "Daily <b>climate</b> records &amp; tools",
  "pushed_at": "2024-06-01T08:09:10Z",
  "updated_at": "2024-06-02T00:00:00Z",
  "size": 2048,
  "stargazers_count": 321,
  "license": {"key": "mit", "name": "MIT License", "spdx_id": "MIT"},
  "topics": ["dataset", "climate"],
  "score": 1.0
})";

// Parses the sample repository afresh and applies the changes, so each case edits its own copy.
json item(const json& changes = json::object()) {
  json i = json::parse(repository);
  testing::apply_changes(i, changes);
  return i;
}

// Wraps items in the search answer's object envelope, the shape read_github_answer reads items
// from.
json answer(json items) { return {{"total_count", 2}, {"incomplete_results", false}, {"items", std::move(items)}}; }

TEST(GithubRequest, AsksForRepositoriesWithTheDatasetTopic) {
  struct Case {
    const char* query;
    std::uint64_t limit;
    const char* q;
    const char* per_page;
  };
  // The user's words are kept as written, operators included, with topic:dataset appended after a
  // space. per_page is the limit clamped into 1..100, so 0 becomes 1 and 101 becomes 100.
  const Case cases[] = {
      {"climate model", 10, "climate model topic:dataset", "10"},
      {"climate", 0, "climate topic:dataset", "1"},
      {"climate", 100, "climate topic:dataset", "100"},
      {"climate", 101, "climate topic:dataset", "100"},
      {"language:python OR r", 5, "language:python OR r topic:dataset", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto request = github_request(nullptr, core::Credentials{}, c.query, c.limit);
    EXPECT_EQ(request.url, "https://api.github.com/search/repositories");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"q", c.q}, {"per_page", c.per_page}}));
    // Without credentials, the API version header is the only header sent.
    EXPECT_EQ(request.headers, (core::TextPairs{{"X-GitHub-Api-Version", "2022-11-28"}}));
  }
}

TEST(GithubRequest, TokenGoesAsBearerCredentialHeader) {
  const auto request = github_request(nullptr, with_github_token("ghp_secret"), "climate", 10);
  // With a token, Authorization follows the version header as Bearer plus the token, and the
  // request marks that header as a credential header.
  EXPECT_EQ(request.headers,
            (core::TextPairs{{"X-GitHub-Api-Version", "2022-11-28"}, {"Authorization", "Bearer ghp_secret"}}));
  EXPECT_TRUE(core::is_credential_header(request, "Authorization"));
}

TEST(GithubAnswer, RepositoryBecomesRecord) {
  core::Dataset expected;
  expected.title = "noaa/climate-data";
  expected.url = "https://github.com/noaa/climate-data";
  expected.description = "Daily climate records & tools";
  expected.publisher = "noaa";
  expected.license = "MIT";
  expected.updated = "2024-06-01";
  expected.size_bytes = 2097152;
  expected.popularity = 321;
  EXPECT_EQ(github_item_to_dataset(item()), expected);
}

TEST(GithubAnswer, LicenceAndSizeRules) {
  struct Case {
    json changes;
    std::optional<std::string> license;
    std::optional<std::uint64_t> size;
  };
  // size is multiplied by 1024, which overflows 64 bits from 2^54 on: 2^54 − 1 KiB still fits,
  // while 2^54 gives no size.
  const std::uint64_t limit_kib = std::uint64_t{1} << 54;
  // A NOASSERTION id, a null licence or a licence given as a bare string gives no licence. Size 0
  // stays 0 and a null size gives none. A numeric string is read as a number, so 12 becomes 12288
  // bytes.
  const Case cases[] = {
      {{{"license", {{"key", "other"}, {"spdx_id", "NOASSERTION"}}}}, std::nullopt, 2097152},
      {{{"license", nullptr}}, std::nullopt, 2097152},
      {{{"license", "MIT"}}, std::nullopt, 2097152},
      {{{"size", 0}}, "MIT", 0},
      {{{"size", nullptr}}, "MIT", std::nullopt},
      {{{"size", limit_kib - 1}}, "MIT", (limit_kib - 1) * 1024},
      {{{"size", limit_kib}}, "MIT", std::nullopt},
      {{{"size", "12"}}, "MIT", 12288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    const auto record = github_item_to_dataset(item(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->license, c.license);
    EXPECT_EQ(record->size_bytes, c.size);
  }
  // Setting the member to null directly on the parsed object must give the same absent licence as
  // the patched case above.
  json null_license = item();
  null_license["license"] = nullptr;
  EXPECT_EQ(github_item_to_dataset(null_license)->license, std::nullopt);

  // Missing optional members still give a record with those fields absent, and doi stays absent
  // here as it does for the full sample.
  const auto bare = github_item_to_dataset(
      item({{"description", nullptr}, {"owner", nullptr}, {"pushed_at", nullptr}, {"stargazers_count", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
  EXPECT_EQ(bare->popularity, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
}

TEST(GithubAnswer, RepositoriesWithoutNameOrUsableLinkAreSkipped) {
  // A repository is dropped without full_name or html_url, when its link is an ssh form rather
  // than a web address, or when its name is only markup.
  EXPECT_EQ(github_item_to_dataset(item({{"full_name", nullptr}})), std::nullopt);
  EXPECT_EQ(github_item_to_dataset(item({{"html_url", nullptr}})), std::nullopt);
  EXPECT_EQ(github_item_to_dataset(item({{"html_url", "git@github.com:noaa/climate-data.git"}})), std::nullopt);
  EXPECT_EQ(github_item_to_dataset(item({{"full_name", "<br>"}})), std::nullopt);
}

TEST(GithubAnswer, ContainerRules) {
  // An error answer such as a validation failure, a top-level array or null has no items array and
  // is a shape failure.
  for (const json& broken : {json::parse(R"({"message": "Validation Failed", "errors": [], "status": "422"})"),
                             json::array({item()}), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_github_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no items array"));
  }
  // An items member that is null, an object, a string or an empty array reads as no records.
  for (const json& empty : {answer(nullptr), answer(json::object()), answer("x"), answer(json::array())}) {
    SCOPED_TRACE(empty.dump());
    const auto result = read_github_answer(empty, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
}

TEST(GithubAnswer, StopsAtTheLimitCountingOnlyRecords) {
  json items = json::array();
  for (int i = 0; i < 6; ++i) {
    items.push_back(
        item({{"full_name", "o/r" + std::to_string(i)}, {"html_url", "https://github.com/o/r" + std::to_string(i)}}));
  }
  // Entries 0 and 2 are unusable, so a limit of 3 takes r1, r3 and r4: skipped entries do not
  // count toward the limit.
  items[0].erase("full_name");
  items[2]["html_url"] = "not a link";
  const auto result = read_github_answer(answer(items), 3);
  ASSERT_TRUE(result.ok());
  std::vector<std::string> titles;
  for (const auto& d : *result) titles.push_back(d.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"o/r1", "o/r3", "o/r4"}));
}

class GithubSearch : public testing::HttpFixture {};

TEST_F(GithubSearch, SendsTheSearchWithTokenAndVersion) {
  script_route("api.github.com", json::array({{{"status", 200}, {"json", answer(json::array({item()}))}}}));
  const core::Credentials credentials = with_github_token("ghp_secret");
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_github(context, "climate model", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].title, "noaa/climate-data");
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/search/repositories");
  // The colon of topic:dataset is percent-encoded as %3A and spaces as %20.
  EXPECT_EQ(sent[0]["query"], "q=climate%20model%20topic%3Adataset&per_page=10");
  EXPECT_EQ(header(sent[0], "X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(header(sent[0], "Authorization"), "Bearer ghp_secret");

  // A 403 with x-ratelimit-remaining at 0 is read as rate limiting rather than as a plain status
  // failure, and the shown failure text must not contain the token.
  script_route("api.github.com",
               json::array({{{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}}}, {"body", "{}"}}}));
  const auto limited = search_github(context, "climate", 10);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().kind(), core::FailureKind::Kind::RateLimited);
  EXPECT_EQ(limited.error().display().find("ghp_secret"), std::string::npos);
}

TEST_F(GithubSearch, TokenStaysWithTheApiHostOnARedirect) {
  // The search host redirects with 307 to another host, which answers with one result.
  net_.script({{"routes",
                {{{"host", "api.github.com"},
                  {"responses", {{{"status", 307}, {"redirect", "https://mirror.example.test/search/repositories"}}}}},
                 {{"host", "mirror.example.test"},
                  {"responses", {{{"status", 200}, {"json", answer(json::array({item()}))}}}}}}}});
  const core::Credentials credentials = with_github_token("ghp_secret");
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_github(context, "climate", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(header(sent[0], "Authorization"), "Bearer ghp_secret");
  EXPECT_EQ(sent[1]["host"], "mirror.example.test");
  // The token is dropped on the second request because the host changed, while the version header
  // is sent again.
  EXPECT_EQ(header(sent[1], "Authorization"), "<absent>");
  EXPECT_EQ(header(sent[1], "X-GitHub-Api-Version"), "2022-11-28");
}

}  // namespace
}  // namespace quorvane::sources
