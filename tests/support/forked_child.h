#pragma once

#include <cstddef>
#include <functional>

namespace quorvane::testing {

// Runs `body` in a forked child and gives its exit status, or -1 when the child died by a signal.
// For tests that change process-wide state (limits, the working folder) or need many processes.
int run_in_child(const std::function<int()>& body);

// The same in a child whose address space may grow by no more than `headroom` bytes past what it
// holds when it starts (RLIMIT_AS, what `ulimit -v` sets): 2 when the limit cannot be set.
int run_in_child_within(std::size_t headroom, const std::function<int()>& body);

// Sends the calling child's standard error to /dev/null: a child expected to end by std::terminate
// would otherwise print its reason among the results.
void quiet_child_errors();

// In a child: the allocator set as the program sets it, so that the address space freed memory held
// goes back as the program's does, then the program's reserve held; without the reserve, the abort
// that follows is kept out of the results.
void start_as_the_program(bool reserve);

// Holds, until destroyed, the address space left under the limit of a child run within a headroom,
// and then every block the allocator still holds free, down to the smallest: the next allocation is
// refused. The address space is taken with mappings of its own, as other threads' large buffers
// take it, so that it goes back to the system when given back instead of staying with the
// allocator. Blocks are taken past operator new and its handler, and chained through themselves, so
// that taking and giving them back allocates nothing else.
class AllocatorDrain {
 public:
  AllocatorDrain() = default;
  ~AllocatorDrain() { give_back(); }
  AllocatorDrain(const AllocatorDrain&) = delete;
  AllocatorDrain& operator=(const AllocatorDrain&) = delete;

  void take_all();
  void give_back();

 private:
  void* mapped_ = nullptr;
  void* held_ = nullptr;
};

// Starts `body` in a forked child without waiting; wait_for_child collects its status as above.
int start_child(const std::function<int()>& body);
int wait_for_child(int pid);

}  // namespace quorvane::testing
