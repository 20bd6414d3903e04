#include "core/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorvane::core {

void prefer_large_pages(const void* block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + large - 1) & ~(large - 1);
  const std::uintptr_t end = (start + bytes) & ~(large - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace quorvane::core
