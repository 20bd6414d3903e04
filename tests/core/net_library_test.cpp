/*
 * Tests how a failure to load or start the network library becomes an error. When the loader's
 * words show a library that could not be mapped, the error says memory ran out, adds the ulimit
 * note and a hint on memory, and keeps the loader's text as its cause. Any other failure keeps the
 * text verbatim with an install hint and no causes.
 */
#include "core/net_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::core {
namespace {

// Each hint is appended on a new line after the message.
constexpr const char* install_hint =
    "\n  Try:   install libcurl4 (on Debian: apt install libcurl4), then run the command again";
constexpr const char* memory_hint =
    "\n  Try:   close other programs or raise the limit on memory (ulimit -v), then run the command again";

// The loader's words decide: a library that is there but could not be mapped lacked address space,
// and only a library that is missing or too old is worth installing.
TEST(NetLibraryError, MappingFailuresAreThisMachinesMemory) {
  // Every wording that counts as a mapping failure: failed or impossible segment maps, zero-fill
  // pages, an open refused for lack of memory, and running out of memory at start.
  const char* mapping[] = {
      "the network library could not be loaded (libcurl.so.4: failed to map segment from shared object)",
      "the network library could not be loaded (libssl.so.3: failed to map segment from shared object)",
      "the network library could not be loaded (libzstd.so.1: cannot map zero-fill pages)",
      ("the network library could not be loaded (libgmp.so.10: cannot open shared object file: Cannot allocate "
       "memory)"),
      "the network library could not be loaded (libp11-kit.so.0: cannot map segment from shared object)",
      "the network library could not start (Out of memory)",
  };
  for (const char* problem : mapping) {
    SCOPED_TRACE(problem);
    EXPECT_TRUE(is_mapping_failure(problem));
    const Error error = net_library_error(problem, " (ulimit -v 250000)");
    EXPECT_EQ(error.message(),
              std::string("this machine ran out of memory while loading the network library (ulimit -v 250000)") +
                  memory_hint);
    EXPECT_EQ(error.causes(), std::vector<std::string>{problem});
    // An empty note leaves the message with no limit in parentheses.
    EXPECT_EQ(net_library_error(problem, "").message(),
              std::string("this machine ran out of memory while loading the network library") + memory_hint);
  }
  // Static TLS exhaustion also says "cannot allocate memory", yet it must not be taken for a
  // mapping failure.
  const char* missing[] = {
      "the network library could not be loaded (libcurl.so.4: cannot open shared object file: No such file or "
      "directory)",
      "the network library could not be loaded (/usr/lib/x86_64-linux-gnu/libcurl.so.4: undefined symbol: "
      "curl_url_strerror)",
      "the network library could not be loaded (curl_url_strerror)",
      "the network library could not start (Failed initialization)",
      // A full table of thread-local data, which no memory would cure.
      "the network library could not be loaded (libp11-kit.so.0: cannot allocate memory in static TLS block)",
  };
  for (const char* problem : missing) {
    SCOPED_TRACE(problem);
    EXPECT_FALSE(is_mapping_failure(problem));
    const Error error = net_library_error(problem, " (ulimit -v 250000)");
    // The problem text is kept as the message itself, so nothing is added as a cause.
    EXPECT_EQ(error.message(), std::string(problem) + install_hint);
    EXPECT_TRUE(error.causes().empty());
  }
}

}  // namespace
}  // namespace quorvane::core
