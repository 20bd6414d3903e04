/*
 * Tests the network agent's settings taken from the environment and the checks built on them. They
 * cover which proxy variable wins, where the no-proxy list is read from, the user-agent text, when
 * failing to load root certificates stops a request, which OpenSSL error codes count as running
 * out of memory, and where the agent looks for its root store. Each case clears the network
 * variables through an EnvChanges and then sets only the variables it lists. The root-store tests
 * build an agent and read its root_count().
 */
#include "core/agent.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "support/env_changes.h"

namespace quorvane::core {
namespace {

using testing::EnvChanges;

// The cases show the precedence, from highest: ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy. A variable set to an empty string is passed over, so in the last case an
// empty ALL_PROXY yields HTTP_PROXY.
TEST(ProxyFromEnvironment, OrderOfVariables) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::optional<std::string> winner;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"http_proxy", "http://h:1"}}, "http_proxy"},
      {{{"HTTP_PROXY", "http://H:1"}, {"http_proxy", "http://h:1"}}, "HTTP_PROXY"},
      {{{"https_proxy", "http://s:1"}, {"HTTP_PROXY", "http://H:1"}}, "https_proxy"},
      {{{"HTTPS_PROXY", "http://S:1"}, {"https_proxy", "http://s:1"}}, "HTTPS_PROXY"},
      {{{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://S:1"}}, "all_proxy"},
      {{{"ALL_PROXY", "http://A:1"}, {"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://S:1"}}, "ALL_PROXY"},
      {{{"ALL_PROXY", ""}, {"HTTP_PROXY", "http://H:1"}}, "HTTP_PROXY"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh EnvChanges and cleared network variables, so it starts from only the
    // variables it lists.
    EnvChanges env;
    testing::clear_network_env(env);
    for (const auto& [name, value] : c.set) env.set(name, value);
    auto choice = proxy_from_environment();
    ASSERT_EQ(choice.has_value(), c.winner.has_value());
    if (choice) {
      EXPECT_EQ(choice->variable, *c.winner);
      // The chosen URL must be the winning variable's value exactly as it stands in the
      // environment.
      EXPECT_EQ(choice->url, std::getenv(c.winner->c_str()));
    }
  }
}

// When both spellings are set, the upper-case NO_PROXY is the one returned; with neither set, the
// result is an empty string.
TEST(NoProxyFromEnvironment, EitherCase) {
  EnvChanges env;
  testing::clear_network_env(env);
  EXPECT_EQ(no_proxy_from_environment(), "");
  env.set("no_proxy", "lower.test");
  EXPECT_EQ(no_proxy_from_environment(), "lower.test");
  env.set("NO_PROXY", "upper.test");
  EXPECT_EQ(no_proxy_from_environment(), "upper.test");
}

TEST(UserAgent, NamesVersionPageAndContact) {
  // The user agent is the name and version, then the project page and contact address taken from
  // the build configuration.
  EXPECT_EQ(user_agent_text(),
            std::string("quorvane/0.8.0 (+") + build::project_page + "; mailto:" + build::contact + ")");
}

// roots_failure() reports a memory failure whenever the load ran out of memory, whatever the count
// or scheme. It reports the "no CA certificates" failure only when no root loaded and the request
// is HTTPS. Otherwise it returns nothing and the request goes on.
TEST(RootLoad, FailureOfARequestThatNeedsTheRoots) {
  const FailureKind memory = out_of_memory("while reading the root certificates");
  const FailureKind none = FailureKind::certificate("No CA certificates were loaded from the system");
  struct Case {
    RootLoad load;
    bool https;
    std::optional<FailureKind> want;
  };
  const Case cases[] = {
      {{140, false}, true, std::nullopt},
      {{0, false}, true, none},
      // A plain request through a TLS proxy goes on: the proxy's handshake says what is wrong.
      {{0, false}, false, std::nullopt},
      // A store short of memory is short of roots too, however many it took before.
      {{0, true}, true, memory},
      {{57, true}, true, memory},
      {{0, true}, false, memory},
  };
  for (const auto& c : cases) {
    // The message prints the inputs, so a failing case can be told apart from the others in the
    // table.
    EXPECT_EQ(roots_failure(c.load, c.https), c.want)
        << c.load.count << " roots, out of memory " << c.load.out_of_memory << ", https " << c.https;
  }
}

// A malloc-failure reason counts as memory whichever library raised it, as do a BIO init failure
// and a system ENOMEM. An init failure raised by the SSL library does not count.
TEST(RootLoad, MemoryErrorsOfOpenSsl) {
  struct Case {
    unsigned long error;
    bool memory;
  };
  const Case cases[] = {
      {ERR_PACK(ERR_LIB_PEM, 0, ERR_R_MALLOC_FAILURE), true},
      {ERR_PACK(ERR_LIB_BUF, 0, ERR_R_MALLOC_FAILURE), true},
      {ERR_PACK(ERR_LIB_X509, 0, ERR_R_MALLOC_FAILURE), true},
      {ERR_PACK(ERR_LIB_BIO, 0, ERR_R_INIT_FAIL), true},
      {ERR_SYSTEM_FLAG | ENOMEM, true},
      // The end of a bundle, a missing or unreadable file, a root read twice.
      {ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE), false},
      {ERR_SYSTEM_FLAG | ENOENT, false},
      {ERR_SYSTEM_FLAG | EACCES, false},
      {ERR_PACK(ERR_LIB_BIO, 0, BIO_R_NO_SUCH_FILE), false},
      {ERR_PACK(ERR_LIB_X509, 0, X509_R_CERT_ALREADY_IN_HASH_TABLE), false},
      {ERR_PACK(ERR_LIB_SSL, 0, ERR_R_INIT_FAIL), false},
  };
  // The packed code is printed in hex when a case fails.
  for (const auto& c : cases) EXPECT_EQ(is_memory_error(c.error), c.memory) << std::hex << c.error;
}

// Each test gets its own temporary folder, named by process id and test name so concurrent runs do
// not collide. The network variables are cleared, so the certificate locations come only from what
// the test sets.
class RootStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvane-roots-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    testing::clear_network_env(env_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  EnvChanges env_;
};

// Any certificate the distribution ships will do as a root to load.
std::optional<std::filesystem::path> some_system_bundle() {
  // The first of two common bundle locations that exists is returned.
  for (const char* path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return std::nullopt;
}

// Once SSL_CERT_FILE is set, a missing file, a file without certificates and a folder each give
// zero roots. None of them falls back to the system defaults.
TEST_F(RootStore, SslCertFileAloneDecides) {
  env_.set("SSL_CERT_FILE", (dir_ / "missing.pem").string());
  EXPECT_EQ(build_agent()->root_count(), 0u);
  std::ofstream(dir_ / "empty.pem") << "no certificates in here\n";
  env_.set("SSL_CERT_FILE", (dir_ / "empty.pem").string());
  EXPECT_EQ(build_agent()->root_count(), 0u);
  env_.set("SSL_CERT_FILE", dir_.string());
  EXPECT_EQ(build_agent()->root_count(), 0u);
  auto bundle = some_system_bundle();
  if (!bundle) GTEST_SKIP() << "no system bundle to copy";
  env_.set("SSL_CERT_FILE", bundle->string());
  EXPECT_GT(build_agent()->root_count(), 10u);
}

TEST_F(RootStore, SslCertDirEntriesAreRead) {
  auto bundle = some_system_bundle();
  if (!bundle) GTEST_SKIP() << "no system bundle to copy";
  std::filesystem::create_directories(dir_ / "certs");
  std::filesystem::copy_file(*bundle, dir_ / "certs" / "roots.pem");
  // SSL_CERT_DIR is a colon-separated list. Empty entries and missing folders are skipped, and the
  // remaining folder's files are read.
  env_.set("SSL_CERT_DIR", "::" + (dir_ / "nowhere").string() + ":" + (dir_ / "certs").string());
  EXPECT_GT(build_agent()->root_count(), 10u);
  // A list that names only a missing folder gives no roots at all.
  env_.set("SSL_CERT_DIR", (dir_ / "nowhere").string());
  EXPECT_EQ(build_agent()->root_count(), 0u);
}

// The store is read by the first request that needs it, so a search answered wholly from the
// cache reads no certificate; building the agent only notes where the roots are.
TEST_F(RootStore, ReadWhenFirstNeededNotWhenBuilt) {
  auto bundle = some_system_bundle();
  if (!bundle) GTEST_SKIP() << "no system bundle to copy";
  std::filesystem::copy_file(*bundle, dir_ / "roots.pem");
  env_.set("SSL_CERT_FILE", (dir_ / "roots.pem").string());
  auto agent = build_agent();
  // The file is deleted after the agent is built, so a zero count shows that the roots are read
  // when counted, not at build time.
  std::filesystem::remove(dir_ / "roots.pem");
  EXPECT_EQ(agent->root_count(), 0u);
}

TEST_F(RootStore, HashedDirectoryIsListedNotRead) {
  auto bundle = some_system_bundle();
  if (!bundle) GTEST_SKIP() << "no system bundle to copy";
  std::filesystem::create_directories(dir_ / "hashed");
  // Hash names count as roots without being opened; the other file is then not read at all.
  std::ofstream(dir_ / "hashed" / "0123abcd.0") << "looked up by OpenSSL during a handshake\n";
  std::ofstream(dir_ / "hashed" / "89abcdef.1") << "looked up by OpenSSL during a handshake\n";
  std::filesystem::copy_file(*bundle, dir_ / "hashed" / "roots.pem");
  env_.set("SSL_CERT_DIR", (dir_ / "hashed").string());
  // Only the two hash-named files are counted. With roots.pem read, the count would exceed ten.
  EXPECT_EQ(build_agent()->root_count(), 2u);
}

TEST_F(RootStore, SystemDefaultsWithoutVariables) {
  if (!some_system_bundle()) GTEST_SKIP() << "no system bundle";
  EXPECT_GT(build_agent()->root_count(), 10u);
}

}  // namespace
}  // namespace quorvane::core
