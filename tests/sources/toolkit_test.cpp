/*
 * Covers the shared adapter helpers that sources use to build requests, attach credentials, clean
 * up queries, link DOIs and pull records out of JSON answers. Requests are values: each add_
 * helper takes one by move and returns it with one more pair. A query passes through
 * strip_query_syntax, then lowercase_operators word by word, and query_to_retry decides whether
 * the rewritten text is worth asking again.
 */
#include "sources/toolkit.h"

#include <gtest/gtest.h>

#include <limits>

#include "build_config.h"
#include "core/query_pairs.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

TEST(AdapterToolkit, RequestsCarryTheirDeadlineAndNoHeader) {
  const auto live = live_request(nullptr, "https://api.example.org/search");
  EXPECT_EQ(live.method, core::Method::Get);
  EXPECT_EQ(live.url, "https://api.example.org/search");
  // Live searches get 15 s; the catalog request below gets 90 s.
  EXPECT_EQ(live.timeout, std::chrono::seconds(15));
  EXPECT_TRUE(live.query.empty());
  EXPECT_TRUE(live.headers.empty());
  EXPECT_FALSE(live.body.has_value());
  EXPECT_EQ(catalog_request(nullptr, "https://api.example.org/all").timeout, std::chrono::seconds(90));
}

TEST(AdapterToolkit, QueryPairsKeepTheirOrderAlsoWhenANameRepeats) {
  auto request = live_request(nullptr, "https://api.example.org/search");
  request = add_query_u32(std::move(request), "min", 0);
  request = add_query_u32(std::move(request), "max", std::numeric_limits<std::uint32_t>::max());
  request = add_query_owned(std::move(request), "q", std::string("rewritten words"));
  request = add_query_display(std::move(request), "ratio", 2.5);
  request = core::add_query(std::move(request), "q", "again");
  request = add_query_display(std::move(request), "n", 42);
  // Pairs keep insertion order, and a repeated name adds a second pair instead of replacing the
  // first. The u32 maximum is written in full, and the display helper gives 2.5 and 42 with no
  // padding.
  EXPECT_EQ(request.query, (core::TextPairs{{"min", "0"},
                                            {"max", "4294967295"},
                                            {"q", "rewritten words"},
                                            {"ratio", "2.5"},
                                            {"q", "again"},
                                            {"n", "42"}}));
}

TEST(AdapterToolkit, AuthorizationHeaderIsMarkedAsCarryingAKey) {
  const auto request = add_authorization_header(live_request(nullptr, "https://api.example.org/"), "Bearer s3cret");
  EXPECT_EQ(request.headers, (core::TextPairs{{"Authorization", "Bearer s3cret"}}));
  // Adding the header also flags it as carrying a credential, not just as another pair.
  EXPECT_TRUE(core::is_credential_header(request, "Authorization"));
}

TEST(AdapterToolkit, AuthorizationValueOfTokensAndUserKeyPairs) {
  struct Case {
    core::Credential credential;
    const char* value;
  };
  // A token gives Bearer and the token; a user and key give Basic and the standard base64 of user,
  // colon and key, padded with '='.
  const Case cases[] = {
      {core::Token{"hf_abc"}, "Bearer hf_abc"},
      {core::UserKey{"Aladdin", "open sesame"}, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      // The colon is always there, even with an empty key; each padding length appears once.
      {core::UserKey{"user", ""}, "Basic dXNlcjo="},
      {core::UserKey{"ab", ""}, "Basic YWI6"},
      {core::UserKey{"u", "k"}, "Basic dTpr"},
      {core::UserKey{"u", "kk"}, "Basic dTpraw=="},
      // Bytes that map to the last two letters of the alphabet: "+" and "/", never "-" or "_".
      {core::UserKey{"\xfb\xef", "\xbf"}, "Basic ++86vw=="},
      {core::UserKey{"\xff\xff\xff", "\xfb\xef"}, "Basic ////Ovvv"},
  };
  for (const auto& c : cases) EXPECT_EQ(authorization_value(c.credential), c.value) << c.value;
}

TEST(AdapterToolkit, SecretTextIsTheTokenOrTheKeyWithoutItsUser) {
  EXPECT_EQ(secret_text(core::Token{"abc123"}), "abc123");
  // Only the key of a user-key pair is secret text; the user name is left out, and an empty key
  // gives empty text.
  EXPECT_EQ(secret_text(core::UserKey{"someone", "k3y"}), "k3y");
  EXPECT_EQ(secret_text(core::UserKey{"someone", ""}), "");
}

TEST(AdapterToolkit, StripQuerySyntaxReplacesEachSyntaxCharacterByOneSpace) {
  struct Case {
    const char* query;
    const char* stripped;
  };
  // Each of the 22 ASCII syntax characters becomes one space, so the byte length never changes:
  // "title:(ocean OR sea)" stays 20 bytes. Non-ASCII UTF-8 bytes and other signs such as # @ $ ' %
  // pass through untouched.
  const Case cases[] = {
      {"title:(ocean OR sea)", "title  ocean OR sea "},
      {"a/b\\c", "a b c"},
      {"+-=&|<>!(){}[]^\"~*?:\\/", "                      "},
      {"caf\u00e9 \u00fcber:\u6570\u636e", "caf\u00e9 \u00fcber \u6570\u636e"},
      {"plain words", "plain words"},
      {"#hash @at $dollar 'quote' %", "#hash @at $dollar 'quote' %"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string stripped = strip_query_syntax(c.query);
    EXPECT_EQ(stripped, c.stripped) << c.query;
    EXPECT_EQ(stripped.size(), std::string_view(c.query).size());
  }
  EXPECT_EQ(strip_query_syntax("title:(ocean OR sea)").size(), 20u);
}

TEST(AdapterToolkit, LowercaseOperatorsTouchesOnlyTheThreeWholeCapitalWords) {
  // Words splits on any whitespace, the em space U+2003 included. Only whole capital OR, AND and
  // NOT are lowercased; mixed case like And and longer words like ORACLE or NOTE are kept.
  core::Words words{"  OR And ORACLE or\tAND\u2003NOT NOTE\n"};
  std::vector<std::string> seen;
  while (auto word = lowercase_operators(words)) seen.push_back(*word);
  EXPECT_EQ(seen, (std::vector<std::string>{"or", "And", "ORACLE", "or", "and", "not", "NOTE"}));
  // Once the words run out, further calls keep returning nullopt.
  EXPECT_EQ(lowercase_operators(words), std::nullopt);

  core::Words empty{" \t "};
  EXPECT_EQ(lowercase_operators(empty), std::nullopt);
}

TEST(AdapterToolkit, RewrittenQueryAndWhetherItIsWorthAsking) {
  struct Case {
    const char* query;
    const char* rewritten;
    bool retried;
  };
  // rewrite_query strips syntax, lowercases the operators and joins words with single spaces.
  // query_to_retry gives the rewrite only when it is nonempty and differs from the query as typed:
  // "***" rewrites to nothing and "ocean temperature" to itself, so neither is retried, while a
  // doubled or leading space is enough to retry.
  const Case cases[] = {
      {"(x AND y) NOT z", "x and y not z", true},
      {"title:(climate)", "title climate", true},
      {"climate AND (ocean OR sea)", "climate and ocean or sea", true},
      {"***", "", false},
      {"ocean temperature", "ocean temperature", false},
      {"ocean  temperature", "ocean temperature", true},
      {" ocean", "ocean", true},
      {"caf\u00e9 \u6570\u636e", "caf\u00e9 \u6570\u636e", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string rewritten = rewrite_query(c.query);
    EXPECT_EQ(rewritten, c.rewritten);
    const auto retry = query_to_retry(rewritten, c.query);
    EXPECT_EQ(retry.has_value(), c.retried);
    if (retry) {
      EXPECT_EQ(*retry, c.rewritten);
    }
  }
}

TEST(AdapterToolkit, DoiLinksEscapeWhatWouldSendThemElsewhere) {
  const std::string resolver = build::doi_resolver;
  struct Case {
    const char* doi;
    const char* path;
  };
  // Only #, ? and % are escaped, as %23, %3F and %25. Because % itself is escaped, an existing
  // "%23" becomes "%2523" rather than passing as an escape; parentheses, angle brackets and
  // semicolons stay as written.
  const Case cases[] = {
      {"10.5061/dryad.abc", "10.5061/dryad.abc"}, {"10.1000/ABC(1)<2>;3", "10.1000/ABC(1)<2>;3"},
      {"10.1000/a#b", "10.1000/a%23b"},           {"10.1000/a?b=c", "10.1000/a%3Fb=c"},
      {"10.1000/100%pure", "10.1000/100%25pure"}, {"10.1000/%23", "10.1000/%2523"},
  };
  for (const auto& c : cases) EXPECT_EQ(doi_link(c.doi), resolver + c.path) << c.doi;
  EXPECT_TRUE(resolver.starts_with("https://"));
  EXPECT_EQ(resolver.back(), '/');
}

TEST(AdapterToolkit, DoiLinkMarkerIsTheResolverHostAndASlash) {
  const std::string marker(doi_link_marker());
  EXPECT_EQ(marker.back(), '/');
  // The marker has exactly one slash, at its end, so it holds the resolver host without the
  // scheme.
  EXPECT_EQ(marker.find('/'), marker.size() - 1);
  EXPECT_NE(doi_link("10.1/x").find(marker), std::string::npos);
}

TEST(AdapterToolkit, FindItemsFailsOnlyWhenTheListIsMissing) {
  const json answer = {{"data", json::array({1, 2})}, {"none", nullptr}, {"object", json::object()}};
  // A pointer that resolves counts as found even when its value is null or an object, and the
  // empty pointer names the whole answer. The result points into answer itself.
  for (const char* pointer : {"/data", "/none", "/object", ""}) {
    const auto items = find_items(answer, pointer, "no data array");
    ASSERT_TRUE(items.ok()) << pointer;
    EXPECT_EQ(*items, &answer.at(json::json_pointer(pointer)));
  }
  // A missing member, or a root that is no object, fails with the caller's message passed through
  // unchanged.
  for (const json& bad : {json{{"other", 1}}, json::array({1}), json("data"), json(nullptr)}) {
    const auto items = find_items(bad, "/data", "no data\u0007 array");
    ASSERT_FALSE(items.ok()) << bad.dump();
    EXPECT_EQ(items.error(), core::FailureKind::shape("no data\u0007 array"));
  }
}

TEST(AdapterToolkit, MapItemsCountsRecordsNotItemsAndStopsAtTheLimit) {
  const json items = json::array({"a", "skip", "b", "c", "d"});
  int read = 0;
  const auto map = [&](const json& item) -> std::optional<core::Dataset> {
    ++read;
    if (item == "skip") return std::nullopt;
    return core::new_dataset(item.get<std::string>(), "https://example.org/" + item.get<std::string>());
  };
  // The limit counts records, so skipped items don't use it up: a, skip, b and c fill the three, d
  // is never read, and read ends at 4.
  const auto records = map_items(items, 3, map);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].title, "c");
  EXPECT_EQ(read, 4) << "no item is read after the limit is reached";
  EXPECT_TRUE(map_items(items, 0, map).empty());
  // Anything that is not an array gives no records rather than a failure.
  for (const json& not_array : {json(nullptr), json::object(), json("a")}) {
    EXPECT_TRUE(map_items(not_array, 10, map).empty());
  }
}

TEST(AdapterToolkit, IsStatusComparesKindAndCode) {
  // Only a status failure with the same code matches; an unauthorized failure carrying 400, or a
  // timeout, does not.
  EXPECT_TRUE(is_status(core::FailureKind::status(400), 400));
  EXPECT_FALSE(is_status(core::FailureKind::status(500), 400));
  EXPECT_FALSE(is_status(core::FailureKind::unauthorized(400), 400));
  EXPECT_FALSE(is_status(core::FailureKind::timeout(), 0));
}

}  // namespace
}  // namespace quorvane::sources
