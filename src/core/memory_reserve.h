#pragma once

// Address space held back for the allocations that may not fail. A destructor may not throw, yet
// some allocate: a JSON value frees its nested values through a list it allocates. When the system
// refuses memory while the exception of an earlier refusal unwinds, such a destructor would end
// the process; the reserve is given back to the system at that moment instead, so that the
// allocation is made and the failure reaches the code that reports it.

namespace quorvane::core {

// Maps the reserve and installs the handler the allocator calls when the system refuses it; an
// allocation refused outside unwinding still throws std::bad_alloc once the first piece is spent. The reserve is never
// touched, so it costs address space (what `ulimit -v` bounds) but no memory and no page faults. Called once at
// start-up.
void hold_memory_reserve();

// Maps again what a failure spent, so that a later one is covered too: called where a refused
// allocation is caught, before the failure is reported (what the failed work held is free by then,
// and the allocator keeps room for a small report of its own), and when work ends. When the
// system refuses, the reserve stays short until a later call.
void refill_memory_reserve() noexcept;

// Marks code from which no exception may leave although none is unwinding: the destructors a
// thread runs at its boundary. An allocation refused while it lasts spends the reserve as one made
// during unwinding does.
class NoThrowScope {
 public:
  NoThrowScope() noexcept;
  ~NoThrowScope();
  NoThrowScope(const NoThrowScope&) = delete;
  NoThrowScope& operator=(const NoThrowScope&) = delete;
};

}  // namespace quorvane::core
