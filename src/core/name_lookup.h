#pragma once

// Host names looked up on the thread that sends, rather than on a thread the HTTP library starts for
// each lookup: a user allowed few threads (ulimit -u) has none to spare per request, and each such
// thread reserves a whole default stack of address space.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvane::core {

// Why a name has no addresses: none are known, or this machine refused the lookup memory or a
// descriptor (the system's error number in `error`).
struct LookupError {
  enum class Kind { NotFound, Memory, Descriptors } kind = Kind::NotFound;
  int error = 0;
};

// Whether the HTTP library must have the name looked up: not for an IP address, nor for localhost,
// which it answers itself.
bool needs_lookup(std::string_view host);

// The addresses of a host name as a comma-separated list, IPv6 ones in brackets ("192.0.2.1,[2001:db8::1]"),
// the form the HTTP library's list of resolved names takes. Each name is looked up once per process:
// later requests of the run take the list kept from the first.
Result<std::string, LookupError> look_up_name(std::string_view host);

}  // namespace quorvane::core
