// Which names are looked up on the sending thread, and what the HTTP library is handed for them.
#include "core/name_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/agent.h"
#include "support/env_changes.h"

namespace quorvane::core {
namespace {

TEST(NeedsLookup, OnlyNamesTheLibraryWouldLookUpOnAThreadOfItsOwn) {
  struct Case {
    const char* host;
    bool looked_up;
  };
  const Case cases[] = {
      {"api.datacite.org", true},
      {"vm", true},
      {"API.Example.ORG.", true},
      {"127.0.0.1", false},
      {"::1", false},
      {"[2001:db8::1]", false},
      {"localhost", false},
      {"LOCALHOST.", false},
      {"api.localhost", false},
      {"bücher.example", false},  // curl turns it into its ASCII form first
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_lookup(c.host), c.looked_up) << c.host;
}

TEST(LookUpName, AddressesInTheFormTheLibraryTakes) {
  EXPECT_EQ(look_up_name("127.0.0.1").value(), "127.0.0.1");
  EXPECT_EQ(look_up_name("::1").value(), "[::1]") << "IPv6 in brackets, each address once";
}

// The names a transfer needs, as the proxy settings make them.
class LookUpNames : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_network_env(env_);
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !look_up_name(name).ok()) {
      GTEST_SKIP() << "this machine's own name does not resolve";
    }
    host_ = name;
    addresses_ = look_up_name(host_).value();
  }

  std::vector<std::string> names_for(const std::string& proxy, const std::string& target) {
    if (proxy.empty()) {
      env_.unset("HTTPS_PROXY");
    } else {
      env_.set("HTTPS_PROXY", proxy);
    }
    auto agent = build_agent();
    (void)agent->root_count();  // loads the libraries, which read the proxy's address
    std::vector<std::string> names;
    EXPECT_FALSE(agent->look_up_names(target, "443", names).has_value());
    return names;
  }

  testing::EnvChanges env_;
  std::string host_;
  std::string addresses_;
};

TEST_F(LookUpNames, TheProxysNameAndTheHostsOnlyWhenTheClientResolvesIt) {
  struct Case {
    std::string proxy;
    std::string target;
    std::vector<std::string> names;
  };
  const std::string h = host_;
  const std::string a = addresses_;
  const Case cases[] = {
      // Through an http proxy the proxy looks the host up; only the proxy's own name is needed.
      {"http://" + h + ":3128", "api.datacite.org", {h + ":3128:" + a}},
      {h + ":3128", "api.datacite.org", {h + ":3128:" + a}},
      {"http://" + h, "api.datacite.org", {h + ":1080:" + a}},
      {"https://" + h, "api.datacite.org", {h + ":443:" + a}},
      {"http://127.0.0.1:3128", "api.datacite.org", {}},
      // Direct: the host itself.
      {"", h, {h + ":443:" + a}},
      {"", "127.0.0.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " -> " + c.target);
    EXPECT_EQ(names_for(c.proxy, c.target), c.names);
  }
}

TEST_F(LookUpNames, ANameThatDoesNotResolveIsRefusedAsCurlWouldSayIt) {
  env_.set("HTTPS_PROXY", "http://no-such-host.invalid:3128");
  auto agent = build_agent();
  (void)agent->root_count();
  std::vector<std::string> names;
  auto refused = agent->look_up_names("api.datacite.org", "443", names);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->proxy);
  EXPECT_EQ(refused->name, "no-such-host.invalid");
  EXPECT_EQ(refused->error.kind, LookupError::Kind::NotFound);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace quorvane::core
