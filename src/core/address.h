#pragma once

#include <cstddef>
#include <string_view>

struct sockaddr;

namespace quorvane::core {

// Where an address leads, as far as a request steered by someone else must care.
enum class AddressKind { Public, Loopback, LinkLocal, Private, SharedNat, UniqueLocal, Unspecified };

// The kind of a URL's host or of a connected address: an IP literal in any spelling the HTTP client
// accepts (dotted, decimal, octal or hex IPv4 such as 2130706433 or 0x7f.1; IPv6 with or without
// brackets and a zone; the IPv6 forms that carry an IPv4 address, mapped, compatible, NAT64 and
// 6to4, by that address), or "localhost" and its subdomains.
// Any other name is Public: the address it resolves to is judged when the connection is made.
AddressKind address_kind(std::string_view host);
// The same for a socket address of `length` bytes; anything but IPv4 and IPv6 is Public.
AddressKind address_kind(const sockaddr* address, std::size_t length);

// "loopback", "link-local", …: the words an error uses for the kind.
std::string_view address_kind_name(AddressKind kind);

}  // namespace quorvane::core
