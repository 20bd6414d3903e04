#include "core/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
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

std::uint32_t ipv4_at(const std::array<unsigned char, 16>& ip, std::size_t at) {
  return std::uint32_t{ip[at]} << 24 | std::uint32_t{ip[at + 1]} << 16 | std::uint32_t{ip[at + 2]} << 8 | ip[at + 3];
}

bool starts_with(const std::array<unsigned char, 16>& ip, std::initializer_list<unsigned char> prefix) {
  return std::equal(prefix.begin(), prefix.end(), ip.begin());
}

// The IPv4 address that a transition form carries, judged as that address wherever the translator
// or tunnel delivers it.
std::optional<AddressKind> embedded_ipv4_kind(const std::array<unsigned char, 16>& ip) {
  // IPv4-mapped ::ffff:a.b.c.d, IPv4-compatible ::a.b.c.d and the well-known NAT64 64:ff9b::a.b.c.d.
  if (starts_with(ip, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}) ||
      starts_with(ip, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) ||
      starts_with(ip, {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) {
    return ipv4_kind(ipv4_at(ip, 12));
  }
  // 6to4: 2002:a.b.c.d::/48.
  if (starts_with(ip, {0x20, 0x02})) return ipv4_kind(ipv4_at(ip, 2));
  // Local-use NAT64, 64:ff9b:1::/48, which a network may cut to a prefix of 48, 56, 64 or 96 bits:
  // the address may stand in any of those places (bits 64 to 71 are always skipped), so each is
  // judged and an inside one wins. A place that reads as 0/8 is another length's padding: no
  // translator forwards there.
  if (starts_with(ip, {0, 0x64, 0xFF, 0x9B, 0, 0x01})) {
    const std::array<std::uint32_t, 3> shorter = {
        std::uint32_t{ip[6]} << 24 | std::uint32_t{ip[7]} << 16 | std::uint32_t{ip[9]} << 8 | ip[10],
        std::uint32_t{ip[7]} << 24 | std::uint32_t{ip[9]} << 16 | std::uint32_t{ip[10]} << 8 | ip[11],
        ipv4_at(ip, 9),
    };
    for (const std::uint32_t candidate : shorter) {
      const AddressKind kind = ipv4_kind(candidate);
      if (kind != AddressKind::Public && kind != AddressKind::Unspecified) return kind;
    }
    return ipv4_kind(ipv4_at(ip, 12));
  }
  return std::nullopt;
}

AddressKind ipv6_kind(const std::array<unsigned char, 16>& ip) {
  const bool zero_head = std::all_of(ip.begin(), ip.begin() + 15, [](unsigned char b) { return b == 0; });
  if (zero_head && ip[15] == 0) return AddressKind::Unspecified;
  if (zero_head && ip[15] == 1) return AddressKind::Loopback;
  if (const auto carried = embedded_ipv4_kind(ip)) return *carried;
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
