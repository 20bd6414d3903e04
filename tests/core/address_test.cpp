// Which addresses a steered request may not reach, and which hosts skip the proxy.
#include "core/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/agent.h"

namespace quorvane::core {
namespace {

TEST(AddressKind, HostsInEverySpelling) {
  struct Case {
    const char* host;
    AddressKind want;
  };
  const Case cases[] = {
      // IPv4, dotted and in the forms inet_aton and the URL parser accept.
      {"127.0.0.1", AddressKind::Loopback},
      {"127.255.255.254", AddressKind::Loopback},
      {"2130706433", AddressKind::Loopback},
      {"0x7f000001", AddressKind::Loopback},
      {"0x7f.1", AddressKind::Loopback},
      {"017700000001", AddressKind::Loopback},
      {"0177.0.0.1", AddressKind::Loopback},
      {"127.1", AddressKind::Loopback},
      {"127.0.0.1.", AddressKind::Loopback},
      {"169.254.169.254", AddressKind::LinkLocal},
      {"0xa9fea9fe", AddressKind::LinkLocal},
      {"10.1.2.3", AddressKind::Private},
      {"172.16.0.1", AddressKind::Private},
      {"172.31.255.255", AddressKind::Private},
      {"192.168.1.1", AddressKind::Private},
      {"100.64.0.1", AddressKind::SharedNat},
      {"100.127.255.255", AddressKind::SharedNat},
      {"0.0.0.0", AddressKind::Unspecified},
      {"0", AddressKind::Unspecified},
      {"0.1.2.3", AddressKind::Unspecified},
      {"172.32.0.1", AddressKind::Public},
      {"172.15.255.255", AddressKind::Public},
      {"100.128.0.1", AddressKind::Public},
      {"169.255.0.1", AddressKind::Public},
      {"8.8.8.8", AddressKind::Public},
      {"128.0.0.1", AddressKind::Public},
      // IPv6, with and without brackets, zones, mapped IPv4.
      {"[::1]", AddressKind::Loopback},
      {"::1", AddressKind::Loopback},
      {"[0:0:0:0:0:0:0:1]", AddressKind::Loopback},
      {"[::]", AddressKind::Unspecified},
      {"[::ffff:127.0.0.1]", AddressKind::Loopback},
      {"[::ffff:7f00:1]", AddressKind::Loopback},
      {"[::ffff:169.254.169.254]", AddressKind::LinkLocal},
      {"[::ffff:10.0.0.1]", AddressKind::Private},
      {"[::ffff:8.8.8.8]", AddressKind::Public},
      // Transition forms carry an IPv4 address and lead where it does: compatible, NAT64 (the
      // well-known prefix and the local-use one at each length it may be cut to) and 6to4.
      {"[::127.0.0.1]", AddressKind::Loopback},
      {"[::7f00:1]", AddressKind::Loopback},
      {"[::169.254.169.254]", AddressKind::LinkLocal},
      {"[::8.8.8.8]", AddressKind::Public},
      {"[64:ff9b::7f00:1]", AddressKind::Loopback},
      {"[64:ff9b::127.0.0.1]", AddressKind::Loopback},
      {"[64:ff9b::a9fe:a9fe]", AddressKind::LinkLocal},
      {"[64:ff9b::a00:1]", AddressKind::Private},
      {"[64:ff9b::808:808]", AddressKind::Public},
      {"[64:ff9b:1:7f00:0:100::]", AddressKind::Loopback},
      {"[64:ff9b:1:7f:0:1::]", AddressKind::Loopback},
      {"[64:ff9b:1:0:7f:0:100:0]", AddressKind::Loopback},
      {"[64:ff9b:1::a9fe:a9fe]", AddressKind::LinkLocal},
      {"[64:ff9b:1::808:808]", AddressKind::Public},
      {"[64:ff9b:2::7f00:1]", AddressKind::Public},
      {"[2002:7f00:1::1]", AddressKind::Loopback},
      {"[2002:a9fe:a9fe::]", AddressKind::LinkLocal},
      {"[2002:c0a8:101::1]", AddressKind::Private},
      {"[2002:808:808::1]", AddressKind::Public},
      {"[2003:7f00:1::1]", AddressKind::Public},
      {"[fe80::1]", AddressKind::LinkLocal},
      {"[fe80::1%eth0]", AddressKind::LinkLocal},
      {"[FEBF::1]", AddressKind::LinkLocal},
      {"[fc00::1]", AddressKind::UniqueLocal},
      {"[fd12:3456::1]", AddressKind::UniqueLocal},
      {"[2001:db8::1]", AddressKind::Public},
      {"[2606:4700::1111]", AddressKind::Public},
      // Names: localhost and its subdomains by name, anything else by the address it reaches.
      {"localhost", AddressKind::Loopback},
      {"LOCALHOST.", AddressKind::Loopback},
      {"api.localhost", AddressKind::Loopback},
      {"localhost.example.org", AddressKind::Public},
      {"notlocalhost", AddressKind::Public},
      {"example.org", AddressKind::Public},
      {"1.2.3.4.example.org", AddressKind::Public},
      {"0x7f.example", AddressKind::Public},
      {"", AddressKind::Public},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_kind(c.host), c.want) << c.host;
  }
}

TEST(AddressKind, SocketAddresses) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "169.254.169.254", &v4.sin_addr);
  EXPECT_EQ(address_kind(reinterpret_cast<const sockaddr*>(&v4), sizeof v4), AddressKind::LinkLocal);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:192.168.0.1", &v6.sin6_addr);
  EXPECT_EQ(address_kind(reinterpret_cast<const sockaddr*>(&v6), sizeof v6), AddressKind::Private);
  // A connection that lands on a transition form is judged by the IPv4 address it carries.
  for (const char* carried : {"64:ff9b::7f00:1", "64:ff9b:1::7f00:1", "2002:7f00:1::1", "::127.0.0.1"}) {
    inet_pton(AF_INET6, carried, &v6.sin6_addr);
    EXPECT_EQ(address_kind(reinterpret_cast<const sockaddr*>(&v6), sizeof v6), AddressKind::Loopback) << carried;
  }
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  EXPECT_EQ(address_kind(reinterpret_cast<const sockaddr*>(&v6), sizeof v6), AddressKind::Public);
  // Too short to hold what its family says: judged as nothing in particular.
  EXPECT_EQ(address_kind(reinterpret_cast<const sockaddr*>(&v6), 8), AddressKind::Public);
}

TEST(NoProxy, NamesHostsAsTheClientDoes) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"*", "anything.test", true},
      {"", "example.org", false},
      {"example.org", "example.org", true},
      {"example.org", "EXAMPLE.ORG", true},
      {"example.org", "www.example.org", true},
      {"example.org", "notexample.org", false},
      {".example.org", "www.example.org", true},
      {".example.org", "example.org", true},
      {"example.org.", "example.org.", true},
      {"a.test, example.org", "example.org", true},
      {"a.test example.org", "example.org", true},
      {"a.test,,b.test", "b.test", true},
      {"*.example.org", "www.example.org", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.9.9", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"::1", "[::1]", true},
      {"[::1]", "[::1]", true},
      {"fc00::/7", "[fd00::5]", true},
      {"fc00::/7", "[fe80::5]", false},
      {"example.org,127.0.0.1", "127.0.0.1", true},
      {"localhost", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_names(c.no_proxy, c.host), c.want) << c.no_proxy << " / " << c.host;
  }
}

}  // namespace
}  // namespace quorvane::core
