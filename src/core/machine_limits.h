#pragma once

// What this machine allows the process: descriptors and threads. Shared machines and batch
// schedulers set low limits, and a resource the system refuses is the machine's doing, never a
// source's: it is waited for or named as what it is.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace quorvane::core {

// Raises the soft limit on open descriptors to the hard one, as other language runtimes do at
// start-up: a low soft limit under a high hard one is only a default, and a search holds several
// descriptors per source. Called once, before any worker starts; a refusal leaves the limit as it was.
void raise_descriptor_limit();

// Descriptors a worker may hold at once while it asks a source: its connection (two while both
// address families are tried), the resolver's and the transfer's wake-up pairs, and a cache file with
// its folder.
inline constexpr std::size_t descriptors_per_worker = 8;

// How the descriptors left under the soft limit are shared: half for the workers at work, half for
// the idle connections kept for reuse, which would otherwise hold every descriptor after a few
// hosts. Each at least 1, never more than wanted.
struct DescriptorShares {
  std::size_t workers;
  std::size_t connections;
};
DescriptorShares share_descriptors(std::size_t workers, std::size_t connections, std::size_t limit, std::size_t open);

// The same under this process's soft limit, with the descriptors open now counted.
DescriptorShares share_descriptors(std::size_t workers, std::size_t connections);

// " (ulimit -v 300000)": the limit this process runs under for the resource, as the shell sets it;
// empty when there is none. Said with every failure for want of the resource, since raising it is
// the cure.
std::string limit_note(MachineResource resource);

// What to do when this machine refused the resource: "close other programs or raise the limit on
// memory (ulimit -v), then run the command again".
std::string_view machine_hint(MachineResource resource);

// A connection the system would not open (too many descriptors, no buffers), with its reason.
FailureKind descriptors_refused(int error);
// A thread the system would not start, for the purpose named ("the thread that looks up the host's
// address").
FailureKind thread_refused(std::string_view purpose);

// Marks that the system refused the current thread a descriptor or a thread while it worked for a
// source, so that the failure that follows is not read as the source's outage. (Memory it refused is
// a failure that rests no source anyway.)
void note_refused_resource();
// Whether that happened on this thread since the last call, which clears the mark.
bool take_refused_resource();

}  // namespace quorvane::core
