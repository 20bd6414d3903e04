#include "core/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_read.h"
#include "support/env_changes.h"

namespace quorvane::core {
namespace {

using testing::EnvChanges;

// Searches, catalogues and inspected pages all start from this request; only the deadline and the
// link-local rule differ between them, and nothing else may creep in.
TEST(GetRequest, AGetWithItsDeadlineAndNothingElse) {
  struct Case {
    std::chrono::milliseconds deadline;
    std::optional<LinkLocal> refused;
    bool refuse_link_local;
  };
  const Case cases[] = {
      {std::chrono::seconds(15), std::nullopt, false},
      {std::chrono::seconds(90), LinkLocal::AfterRedirect, false},
      {std::chrono::seconds(15), LinkLocal::Always, true},
  };
  for (const auto& c : cases) {
    const FetchRequest request = c.refused ? get_request(nullptr, "https://example.org/a?b=1", c.deadline, *c.refused)
                                           : get_request(nullptr, "https://example.org/a?b=1", c.deadline);
    EXPECT_EQ(request.method, Method::Get);
    EXPECT_EQ(request.url, "https://example.org/a?b=1");
    EXPECT_EQ(request.timeout, c.deadline);
    EXPECT_EQ(request.refuse_link_local, c.refuse_link_local);
    EXPECT_TRUE(request.query.empty());
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.credential_headers.empty());
    EXPECT_TRUE(request.credential_query.empty());
    EXPECT_FALSE(request.body);
  }
}

TEST(WithHeader, AppendsEvenARepeatedName) {
  FetchRequest request;
  request = with_header(std::move(request), "Accept", "a");
  request = with_header(std::move(request), "accept", "b");
  request = with_credential_header(std::move(request), "X-API-Key", "k");
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[1], (std::pair<std::string, std::string>{"accept", "b"}));
  EXPECT_TRUE(is_credential_header(request, "x-api-key"));
  EXPECT_TRUE(is_credential_header(request, "Authorization"));
  EXPECT_FALSE(is_credential_header(request, "Accept"));
  EXPECT_FALSE(is_credential_header(request, "X-Client"));
  for (const char* name :
       {"Proxy-Authorization", "Cookie", "Api-Key", "X-Auth-Token", "x-goog-api-key", "X-Secret", "Session-Id"}) {
    EXPECT_TRUE(is_credential_header(FetchRequest{}, name)) << name;
  }
}

TEST(ParseJsonText, WholeTextsOnlyWithOurOwnWords) {
  const auto value = read_json_document(" [1, {\"a\": null}] \n");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), nlohmann::json::parse("[1, {\"a\": null}]"));
  struct Case {
    std::string_view text;
    std::string problem;
  };
  const Case cases[] = {
      {"", "the text is empty"},
      {" \n\t", "the text is empty"},
      {"<!DOCTYPE html><html>", "unexpected '<' at byte 1"},
      {"[1, 2", "the text ends at byte 5 before the value does"},
      {"{\"a\": \"https://x.test/?api_key=SECRET", "the text ends at byte 37 before the value does"},
      {"[1] x", "unexpected 'x' at byte 5"},
      {"12ab", "unexpected 'a' at byte 3"},
      {"{'a': 1}", "unexpected ''' at byte 2"},
      {"[1 true]", "unexpected 't' at byte 4"},
      {"[1 -2.5e3]", "unexpected '-' at byte 4"},
      {"[\"abc\" \"def\"]", "unexpected '\"' at byte 8"},
      {"{\"a\" 1}", "unexpected '1' at byte 6"},
      {"[1,]", "unexpected ']' at byte 4"},
      {"{}}", "unexpected '}' at byte 3"},
      {"[tru]", "unexpected ']' at byte 5"},
      {"[\"a\nb\"]", "unexpected byte 0x0A at byte 4"},
      {"\xE2\x80\x9C", "unexpected byte 0xE2 at byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = read_json_document(c.text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.problem);
  }
}

TEST(WithoutRequestSecrets, MasksCredentialsOnly) {
  FetchRequest request;
  request.url = "https://user:pa55word@api.test/s?apikey=URLKEY1234&format=json";
  request.query = {{"query", "ocean"}, {"format", "json"}, {"fields", "name"}};
  request = with_credential_query(std::move(request), "api_key", "1a2b3c4d5e ");
  request = with_credential_header(std::move(request), "X-Service", "HEADERKEY9");
  request = with_header(std::move(request), "Authorization", "Bearer TOKEN5678");
  request = with_header(std::move(request), "Accept", "application/json");
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // Ordinary values stay, whatever their length.
      {"not JSON: unexpected '<' in json at byte 1 (name ocean)",
       "not JSON: unexpected '<' in json at byte 1 (name ocean)"},
      {"application/json expected", "application/json expected"},
      // Keys as sent, trimmed at the end of a service's words, percent-encoded.
      {"bad key 1a2b3c4d5e ", "bad key ***"},
      {"bad key 1a2b3c4d5e", "bad key ***"},
      {"bad key 1a2b3c4d5e%20!", "bad key ***!"},
      {"header HEADERKEY9 and token TOKEN5678 and Bearer TOKEN5678", "header *** and token *** and ***"},
      {"the URL's own key URLKEY1234", "the URL's own key ***"},
      {"password pa55word", "password ***"},
      // Any URL in the text loses its query and user info.
      {"at https://u:p@a.test/x?format=json, then", "at https://a.test/x then"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_request_secrets(request, c.text), c.want) << c.text;
  }
  EXPECT_TRUE(is_credential_query(request, "api_key"));
  EXPECT_TRUE(is_credential_query(FetchRequest{}, "API-Key"));
  EXPECT_TRUE(is_credential_query(FetchRequest{}, "access_token"));
  EXPECT_FALSE(is_credential_query(request, "format"));
  EXPECT_FALSE(is_credential_query(FetchRequest{}, "keyword"));
  EXPECT_FALSE(is_credential_query(FetchRequest{}, "keywords"));
}

TEST(MaskCredential, EveryFormAndNothingElse) {
  EXPECT_EQ(mask_credential("key 1a2b3c4d5e.", "1a2b3c4d5e ", "K"), "key K.");
  EXPECT_EQ(mask_credential("key 1a2b3c4d5e ", "1a2b3c4d5e ", "K"), "key K");
  EXPECT_EQ(mask_credential("a%2Fb%20c", "a/b c", "K"), "K");
  EXPECT_EQ(mask_credential("nothing here", "  ", "K"), "nothing here");
  EXPECT_EQ(mask_credential("nothing here", "", "K"), "nothing here");
}

TEST(CertificateHint, NamesTheVariableThatPointsNowhere) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvane-hint-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "certs");
  std::ofstream(dir / "roots.pem") << "x";
  const std::string missing = (dir / "missing.pem").string();
  const std::string readable = (dir / "roots.pem").string();
  const std::string no_dir = (dir / "nodir").string();
  const std::string certs = (dir / "certs").string();
  const std::string file_text =
      " which cannot be read; point it at a PEM bundle of root certificates, or unset it to use the system's";
  const std::string dir_text =
      " which cannot be read; point it at a directory of root certificates, or unset it to use the system's";
  const std::string install =
      "install the distribution's ca-certificates package, or point SSL_CERT_FILE at a PEM bundle of root "
      "certificates";
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> dirs;
    std::string hint;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, install},
      {missing, std::nullopt, "SSL_CERT_FILE names \"" + missing + "\"," + file_text},
      {certs, std::nullopt, "SSL_CERT_FILE names \"" + certs + "\"," + file_text},
      {"", std::nullopt, "SSL_CERT_FILE names \"\"," + file_text},
      {readable, std::nullopt, install},
      {readable, ":" + no_dir + ":" + certs, "SSL_CERT_DIR names \"" + no_dir + "\"," + dir_text},
      {readable, certs + "::", install},
      {missing, no_dir, "SSL_CERT_FILE names \"" + missing + "\"," + file_text},
      {std::nullopt, no_dir, "SSL_CERT_DIR names \"" + no_dir + "\"," + dir_text},
  };
  for (const auto& c : cases) {
    EnvChanges env;
    testing::clear_network_env(env);
    if (c.file) env.set("SSL_CERT_FILE", *c.file);
    if (c.dirs) env.set("SSL_CERT_DIR", *c.dirs);
    EXPECT_EQ(certificate_hint(), c.hint) << c.file.value_or("-") << " " << c.dirs.value_or("-");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::core
