#include "core/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/text.h"

namespace quorvane::core {

namespace {

AddressKind ipv4_kind(std::uint32_t ip) {
  const auto in = [ip](std::uint32_t network, int bits) { return (ip >> (32 - bits)) == (network >> (32 - bits)); };
  // The whole of 0/8: Linux reaches this machine through 0.0.0.0 and treats its neighbours alike.
  if (in(0x00000000, 8)) return AddressKind::Unspecified;
  if (in(0x7F000000, 8)) return AddressKind::Loopback;
  if (in(0xA9FE0000, 16)) return AddressKind::LinkLocal;
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return AddressKind::Private;
  // Carrier-grade NAT space is as internal to a provider as 10/8 is to a company.
  if (in(0x64400000, 10)) return AddressKind::SharedNat;
  return AddressKind::Public;
}

AddressKind ipv6_kind(const std::array<unsigned char, 16>& ip) {
  static constexpr std::array<unsigned char, 12> mapped_prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(mapped_prefix.begin(), mapped_prefix.end(), ip.begin())) {
    return ipv4_kind(std::uint32_t{ip[12]} << 24 | std::uint32_t{ip[13]} << 16 | std::uint32_t{ip[14]} << 8 | ip[15]);
  }
  const bool zero_head = std::all_of(ip.begin(), ip.begin() + 15, [](unsigned char b) { return b == 0; });
  if (zero_head && ip[15] == 0) return AddressKind::Unspecified;
  if (zero_head && ip[15] == 1) return AddressKind::Loopback;
  if (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) return AddressKind::LinkLocal;
  // fec0::/10, the retired site-local space, is still private wherever it is in use.
  if (ip[0] == 0xFE && (ip[1] & 0xC0) == 0xC0) return AddressKind::Private;
  if ((ip[0] & 0xFE) == 0xFC) return AddressKind::UniqueLocal;
  return AddressKind::Public;
}

// IPv4 as inet_aton reads it (one to four parts, each decimal, octal or hex), which is what the
// resolver and the HTTP client accept in a host name.
bool parse_ipv4(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos) return false;
  in_addr address{};
  if (inet_aton(text.c_str(), &address) == 0) return false;
  out = ntohl(address.s_addr);
  return true;
}

}  // namespace

AddressKind address_kind(std::string_view host) {
  std::string name = ascii_lower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (auto zone = name.find('%'); zone != std::string::npos && name.find(':') != std::string::npos) {
    name.resize(zone);
  }
  if (name.find(':') != std::string::npos) {
    std::array<unsigned char, 16> ip{};
    if (inet_pton(AF_INET6, name.c_str(), ip.data()) == 1) return ipv6_kind(ip);
    return AddressKind::Public;
  }
  // A fully qualified name ends in a dot and reaches the same place.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return AddressKind::Loopback;
  std::uint32_t ip = 0;
  if (parse_ipv4(name, ip)) return ipv4_kind(ip);
  return AddressKind::Public;
}

AddressKind address_kind(const sockaddr* address, std::size_t length) {
  if (address == nullptr) return AddressKind::Public;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    return ipv4_kind(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    std::array<unsigned char, 16> ip{};
    std::memcpy(ip.data(), &v6.sin6_addr, ip.size());
    return ipv6_kind(ip);
  }
  return AddressKind::Public;
}

std::string_view address_kind_name(AddressKind kind) {
  switch (kind) {
    case AddressKind::Public:
      return "public";
    case AddressKind::Loopback:
      return "loopback";
    case AddressKind::LinkLocal:
      return "link-local";
    case AddressKind::Private:
      return "private";
    case AddressKind::SharedNat:
      return "carrier-grade NAT";
    case AddressKind::UniqueLocal:
      return "unique-local";
    case AddressKind::Unspecified:
      return "unspecified";
  }
  return "public";
}

}  // namespace quorvane::core
