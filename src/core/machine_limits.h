#pragma once

// What this machine allows the process: descriptors, address space and threads. Shared machines and batch
// schedulers set low limits, and a resource the system refuses is the machine's doing, never a
// source's: it is waited for or named as what it is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace quorvane::core {

// Raises the soft limit on open descriptors to the hard one, as other language runtimes do at
// start-up: a low soft limit under a high hard one is only a default, and a search holds several
// descriptors per source. Called once, before any worker starts; a refusal leaves the limit as it was.
void raise_descriptor_limit();

// Descriptors a worker holds at once while it asks a source, as measured: its connection (two while
// both address families are tried) and the transfer's wake-up pair; a cache file and its folder are
// opened only once the transfer has ended.
inline constexpr std::size_t descriptors_per_worker = 4;

// Address space a worker takes at once while it asks a source: its stack, and at the peak of a
// transfer the TLS handshake, the library's buffers and an ordinary answer with the records read from
// it.
inline constexpr std::size_t bytes_per_worker = std::size_t{4} << 20;

// What this process may use, as the limits and the descriptors and mappings already in use stand.
struct MachineRoom {
  // Descriptors left under the soft limit; unbounded when the limit is high enough for any search.
  std::size_t descriptors = SIZE_MAX;
  // Address space left under `ulimit -v`, less what the process still maps for itself (the network
  // library when no request has loaded it yet); unbounded without a limit.
  std::size_t address_space = SIZE_MAX;
};
MachineRoom machine_room();

// How many workers run at once and how many idle connections are kept for reuse: the workers first,
// each with what it takes at once, then the idle connections with the descriptors the workers leave
// (none: each connection closes once its request is done). At least one worker, never more than
// wanted. `bound` names the limit that held the workers below what was wanted, if one did.
struct WorkerShares {
  std::size_t workers = 1;
  std::size_t connections = 0;
  std::optional<MachineResource> bound;
};
WorkerShares share_machine(std::size_t workers, std::size_t connections, const MachineRoom& room);
WorkerShares share_machine(std::size_t workers, std::size_t connections);

// " (ulimit -v 300000)": the limit this process runs under for the resource, as the shell sets it;
// empty when there is none. Said with every failure for want of the resource, since raising it is
// the cure.
std::string limit_note(MachineResource resource);

// What to do when this machine refused the resource: "close other programs or raise the limit on
// memory (ulimit -v), then run the command again".
std::string_view machine_hint(MachineResource resource);

// What an error of the system says ran out when it refused a descriptor, a socket or memory:
// descriptors (EMFILE, ENFILE) or memory (ENOMEM, ENOBUFS); nothing for any other error, which is
// not this machine's limit.
std::optional<MachineResource> refused_resource(int error);

// A connection the system would not open (too many descriptors, no buffers), with its reason.
FailureKind descriptors_refused(int error);
// A thread the system would not start, for the purpose named ("the thread that looks up the host's
// address").
FailureKind thread_refused(std::string_view purpose);

// How long a request of this thread may wait for a resource this machine refused it: until the
// search's deadline, after which nobody waits for its answer. Without one set, only the request's own
// deadline counts. A worker sets it for each source it runs.
std::chrono::steady_clock::time_point resource_wait_deadline();
void set_resource_wait_deadline(std::chrono::steady_clock::time_point until);

}  // namespace quorvane::core
