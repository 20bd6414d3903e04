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

// Starts `body` in a forked child without waiting; wait_for_child collects its status as above.
int start_child(const std::function<int()>& body);
int wait_for_child(int pid);

}  // namespace quorvane::testing
