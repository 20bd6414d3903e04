/*
 * Resolves a host name to a comma-joined list of its addresses through getaddrinfo, and keeps each
 * successful list in a process-wide map under a mutex, so a later lookup of the same name is
 * answered from the map. needs_lookup decides which hosts need this at all: empty, non-ASCII,
 * bracketed, literal-address and localhost names are passed over. Failures are sorted into memory,
 * descriptor or not-found kinds and are never stored.
 */
#include "core/name_lookup.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/machine_limits.h"
#include "core/text.h"

namespace quorvane::core {

namespace {

struct Known {
  std::mutex lock;
  std::unordered_map<std::string, std::string> addresses;
};

Known& known() {
  static Known* kept = new Known;  // outlives workers still running at exit
  return *kept;
}

// EAI_MEMORY counts as memory with ENOMEM; EAI_SYSTEM is judged by the system error, memory or
// descriptors when refused_resource names one, else not found; every other code is not found with
// no system error.
LookupError lookup_error(int code, int system_error) {
  switch (code) {
    case EAI_MEMORY:
      return {LookupError::Kind::Memory, ENOMEM};
    case EAI_SYSTEM:
      if (const auto resource = refused_resource(system_error)) {
        return {*resource == MachineResource::Memory ? LookupError::Kind::Memory : LookupError::Kind::Descriptors,
                system_error};
      }
      return {LookupError::Kind::NotFound, system_error};
    default:
      return {LookupError::Kind::NotFound, 0};
  }
}

}  // namespace

bool needs_lookup(std::string_view host) {
  if (host.empty()) return false;
  // An international name is turned into its ASCII form by curl itself before it is looked up.
  for (unsigned char c : host) {
    if (c >= 0x80) return false;
  }
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return false;
  unsigned char address[16];
  if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1) return false;
  // The trailing dot is dropped only for the comparison, so "localhost." and "a.localhost." are
  // matched too.
  if (name.back() == '.') name.pop_back();
  const std::string lower = ascii_lower(name);
  return lower != "localhost" && !lower.ends_with(".localhost");
}

Result<std::string, LookupError> look_up_name(std::string_view host) {
  const std::string name(host);
  Known& cache = known();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    // The lock is released before getaddrinfo runs, so two threads missing the same name both look
    // it up; emplace keeps whichever list was stored first.
    if (auto found = cache.addresses.find(name); found != cache.addresses.end()) return found->second;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Cleared so that an EAI_SYSTEM result reports this call's error rather than an older one.
  errno = 0;
  const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (code != 0) return fail(lookup_error(code, errno));
  // A name listed in more than one place gives an address more than once; curl needs it once.
  std::vector<std::string> seen;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* ip = nullptr;
    if (at->ai_family == AF_INET) ip = &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr;
    if (at->ai_family == AF_INET6) ip = &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr;
    if (ip == nullptr || inet_ntop(at->ai_family, ip, text, sizeof text) == nullptr) continue;
    std::string one = at->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
    if (std::find(seen.begin(), seen.end(), one) == seen.end()) seen.push_back(std::move(one));
  }
  ::freeaddrinfo(found);
  // An answer with no IPv4 or IPv6 address fails with a default LookupError and is not cached.
  if (seen.empty()) return fail(LookupError{});
  std::string list = fmt::format("{}", fmt::join(seen, ","));
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.addresses.emplace(name, list);
  return list;
}

}  // namespace quorvane::core
