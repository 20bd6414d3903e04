#include "core/fetch.h"
#include "core/json_read.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/env_changes.h"

namespace quorvane::core {
namespace {

using testing::EnvChanges;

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
  for (const char* name : {"Proxy-Authorization", "Cookie", "Api-Key", "X-Auth-Token", "x-goog-api-key",
                           "X-Secret", "Session-Id"}) {
    EXPECT_TRUE(is_credential_header(FetchRequest{}, name)) << name;
  }
}

TEST(ParseJsonText, WholeTextsOnlyWithTheReadersWords) {
  const auto value = read_json_document(" [1, {\"a\": null}] \n");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), nlohmann::json::parse("[1, {\"a\": null}]"));
  for (const std::string_view broken : {"", "[1, 2", "[1] x", "12ab", "{'a': 1}"}) {
    SCOPED_TRACE(broken);
    const auto result = read_json_document(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
  }
}

TEST(CertificateHint, NamesTheVariableThatPointsNowhere) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvane-hint-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "certs");
  std::ofstream(dir / "roots.pem") << "x";
  const std::string missing = (dir / "missing.pem").string();
  const std::string readable = (dir / "roots.pem").string();
  const std::string no_dir = (dir / "nodir").string();
  const std::string certs = (dir / "certs").string();
  const std::string file_text = " which cannot be read; point it at a PEM bundle of root certificates, or unset it to use the system's";
  const std::string dir_text = " which cannot be read; point it at a directory of root certificates, or unset it to use the system's";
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
