#pragma once

#include <cstddef>
#include <vector>

namespace quorvane::core {

// Asks for the whole 2 MiB pages inside a block about to be filled to be backed by large pages
// where the system allows it: on small virtual machines each first touch of a 4 KiB page costs
// tens of microseconds, and the long lists of merging and ranking are written end to end anyway.
void prefer_large_pages(const void* block, std::size_t bytes);
template <class T>
void prefer_large_pages(const std::vector<T>& list) {
  prefer_large_pages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace quorvane::core
