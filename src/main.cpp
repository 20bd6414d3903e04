#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "core/answer_memory.h"
#include "core/machine_limits.h"
#include "core/memory_reserve.h"
#include "core/process.h"

int main(int argc, char** argv) {
  // Before start-up changes any of it: our children are owed what we were started with.
  quorvane::core::record_start_state();
  quorvane::core::map_large_buffers_apart();
  quorvane::core::bound_thread_heaps();
  quorvane::core::raise_descriptor_limit();
  quorvane::core::hold_memory_reserve();
  const int status = quorvane::program_main(argc, argv);
  // Search workers abandoned at the deadline may still be running and using what static
  // destructors would tear down; so flush and end without running any of them.
  std::fflush(nullptr);
  std::_Exit(status);
}
