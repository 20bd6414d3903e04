/*
 * Checks the FRED series search: the keyed GET request with its clamped limit, how a series
 * becomes a record, the description fallback, the answer's container rules, and the full search
 * through a scripted network. The key must come from the credentials, and without it nothing is
 * sent. The last test drives many failure paths and checks that the key never shows in a failure's
 * display or diagnostic text.
 */
#include "sources/fred.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// A distinctive key, so its text can be searched for in failure messages.
constexpr const char* fred_key = "abcdef0123456789abcdef0123456789";

// One series of the series search answer.
const char* const series_text = R"({
  "id": "GDP",
  "realtime_start": "2024-04-01",
  "realtime_end": "2024-04-01",
  "title": "Gross Domestic Product",
  "observation_start": "1947-01-01",
  "observation_end": "2023-10-01",
  "frequency": "Quarterly",
  "frequency_short": "Q",
  "units": "Billions of Dollars",
  "units_short": "Bil. of $",
  "seasonal_adjustment": "Seasonally Adjusted Annual Rate",
  "last_updated": "2024-03-28 07:51:05-05",
  "popularity": 93,
  "group_popularity": 93,
  "notes": "BEA Account Code: A191RC&nbsp;Gross domestic product (GDP), the featured measure of U.S. output."
})";

json series(const json& changes = json::object()) {
  json s = json::parse(series_text);
  testing::apply_changes(s, changes);
  return s;
}

// Wraps the given value as the seriess member of an otherwise complete search answer. The value
// need not be a list.
json answer(json seriess) {
  return {{"realtime_start", "2024-04-01"},
          {"realtime_end", "2024-04-01"},
          {"order_by", "search_rank"},
          {"sort_order", "desc"},
          {"count", 2},
          {"offset", 0},
          {"limit", 10},
          {"seriess", std::move(seriess)}};
}

// The key is either the token itself or the key half of a user-and-key pair. The limit is held
// between 1 and 1000, and the query keeps the order search_text, api_key, file_type, limit.
TEST(FredRequest, KeyInTheQueryAndTheLimitClamped) {
  struct Case {
    core::Credential credential;
    std::uint64_t limit;
    const char* key;
    const char* sent_limit;
  };
  const Case cases[] = {
      {core::Token{"k1"}, 10, "k1", "10"},     {core::UserKey{"someone", "k2"}, 10, "k2", "10"},
      {core::Token{"k1"}, 0, "k1", "1"},       {core::Token{"k1"}, 1000, "k1", "1000"},
      {core::Token{"k1"}, 5000, "k1", "1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto request = fred_request(nullptr, c.credential, "gdp growth", c.limit);
    EXPECT_EQ(request.url, "https://api.stlouisfed.org/fred/series/search");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query,
              (core::TextPairs{
                  {"search_text", "gdp growth"}, {"api_key", c.key}, {"file_type", "json"}, {"limit", c.sent_limit}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

// The id goes in parentheses after the title, and &nbsp; in the notes becomes a space.
// last_updated keeps only its date part, so 2024-03-28 07:51:05-05 gives 2024-03-28, and
// popularity is copied.
TEST(FredAnswer, SeriesBecomesRecord) {
  core::Dataset expected;
  expected.title = "Gross Domestic Product (GDP)";
  expected.url = "https://fred.stlouisfed.org/series/GDP";
  expected.description = "BEA Account Code: A191RC Gross domestic product (GDP), the featured measure of U.S. output.";
  expected.publisher = "Federal Reserve Bank of St. Louis";
  expected.updated = "2024-03-28";
  expected.popularity = 93;
  EXPECT_EQ(fred_item_to_dataset(series()), expected);
}

// Without usable notes, the description is frequency and units joined by a comma and a space. If
// one is missing the other stands alone, and if both are missing there is no description. Notes of
// only whitespace count as missing.
TEST(FredAnswer, DescriptionFallsBackToTheDetail) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      {"frequency and units", {{"notes", nullptr}}, "Quarterly, Billions of Dollars"},
      {"units only", {{"notes", nullptr}, {"frequency", nullptr}}, "Billions of Dollars"},
      {"frequency only", {{"notes", nullptr}, {"units", nullptr}}, "Quarterly"},
      {"neither", {{"notes", nullptr}, {"frequency", nullptr}, {"units", nullptr}}, std::nullopt},
      {"empty notes fall back", {{"notes", " "}}, "Quarterly, Billions of Dollars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = fred_item_to_dataset(series(c.changes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->description, c.description);
  }
}

// Id and title are both required, while popularity and last_updated may be absent.
TEST(FredAnswer, SeriesWithoutIdOrTitleAreSkipped) {
  EXPECT_EQ(fred_item_to_dataset(series({{"id", nullptr}})), std::nullopt);
  EXPECT_EQ(fred_item_to_dataset(series({{"title", nullptr}})), std::nullopt);
  const auto bare = fred_item_to_dataset(series({{"popularity", nullptr}, {"last_updated", nullptr}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->popularity, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
}

// An answer with no seriess member fails, but a seriess that is null, an object or empty reads as
// no records. With a limit of 2 the id-less series is skipped without counting, so A and B are
// kept.
TEST(FredAnswer, ContainerRules) {
  for (const json& broken :
       {json::parse(R"({"error_code": 400, "error_message": "Bad Request."})"), json::array(), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_fred_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no seriess array"));
  }
  for (const json& seriess : {json(nullptr), json::object(), json::array()}) {
    SCOPED_TRACE(seriess.dump());
    const auto result = read_fred_answer(answer(seriess), 10);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
  }
  const auto cut = read_fred_answer(answer(json::array({series({{"id", nullptr}}), series({{"id", "A"}}),
                                                        series({{"id", "B"}}), series({{"id", "C"}})})),
                                    2);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->size(), 2u);
  EXPECT_EQ((*cut)[1].url, "https://fred.stlouisfed.org/series/B");
}

// Searches for gdp with a limit of 10, using the given credentials and an empty cache path.
class FredSearch : public testing::HttpFixture {
 protected:
  SourceAnswer search(const core::Credentials& credentials) {
    const std::filesystem::path cache;
    const core::SourceContext context{agent_, credentials, cache, false};
    return search_fred(context, "gdp", 10);
  }
  // Credentials holding the test key in the FRED slot, marked as coming from the FRED_API_KEY
  // environment variable.
  static core::Credentials keyed() {
    core::Credentials credentials;
    credentials.set(core::CredentialKey::FredApiKey, {core::Token{fred_key}, core::EnvOrigin{"FRED_API_KEY"}});
    return credentials;
  }
};

// With no key the search fails as unauthorized 401 before any request is made, even though an
// answer is scripted.
TEST_F(FredSearch, WithoutItsKeyNothingIsSent) {
  script_route("api.stlouisfed.org", json::array({{{"status", 200}, {"json", answer(json::array({series()}))}}}));
  const auto result = search(core::Credentials{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::unauthorized(401));
  EXPECT_TRUE(net_.requests().empty());
}

// On the wire, the query keeps the request's order: search_text, then api_key, file_type and
// limit.
TEST_F(FredSearch, KeyTravelsInTheQuery) {
  script_route("api.stlouisfed.org", json::array({{{"status", 200}, {"json", answer(json::array({series()}))}}}));
  const auto result = search(keyed());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
  const auto sent = net_.http_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/fred/series/search");
  EXPECT_EQ(sent[0]["query"], std::string("search_text=gdp&api_key=") + fred_key + "&file_type=json&limit=10");
}

// Each case puts the key where a failure message might repeat it: in an error body, a plain body,
// a body that is not JSON, or a bad redirect target. The rest fail at the connection, tunnel or
// certificate step, where the request address that holds the key is in play.
TEST_F(FredSearch, NoFailureTextCarriesTheKey) {
  const std::string echoed = std::string("https://api.stlouisfed.org/fred/series/search?api_key=") + fred_key;
  struct Case {
    const char* name;
    json responses;
    json hosts;
  };
  const Case cases[] = {
      {"rejected", json::array({{{"status", 400}, {"json", {{"error_message", echoed}}}}}), json::object()},
      {"server error", json::array({{{"status", 500}, {"body", echoed}}}), json::object()},
      {"an answer that is not JSON", json::array({{{"status", 200}, {"body", "\"" + echoed}}}), json::object()},
      {"a redirect nowhere usable", json::array({{{"status", 302}, {"redirect", "ht tp://x?" + echoed}}}),
       json::object()},
      {"dropped connection", json::array({{{"drop", "before_headers"}}}), json::object()},
      {"tunnel refused", json::array({{{"status", 200}}}), {{"api.stlouisfed.org", {{"connect_status", 502}}}}},
      {"certificate for another host",
       json::array({{{"status", 200}}}),
       {{"api.stlouisfed.org", {{"cert", "wrong_host"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument sets per-host connection behaviour for the tunnel and certificate cases,
    // and is empty for the rest.
    script_route("api.stlouisfed.org", c.responses, c.hosts);
    const auto result = search(keyed());
    ASSERT_FALSE(result.ok());
    // Both the display text and the diagnostic text must be free of the key.
    EXPECT_EQ(result.error().display().find(fred_key), std::string::npos) << result.error().display();
    EXPECT_EQ(result.error().diagnostic().find(fred_key), std::string::npos) << result.error().diagnostic();
  }
}

}  // namespace
}  // namespace quorvane::sources
