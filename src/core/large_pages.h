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

// Zero-filled memory for arrays whose room is known before they are filled. A block of 1 MiB or
// more is mapped on its own, aligned to and advised for 2 MiB pages, so that all of it is backed
// by a few large pages where the system allows it (a block from the allocator leaves its ends, up
// to 2 MiB each, to 4 KiB pages); a smaller one comes from the heap, whose pages are likely touched
// already. Throws std::bad_alloc when there is no memory, as an allocation does.
class LargePageBlock {
 public:
  LargePageBlock() = default;
  explicit LargePageBlock(std::size_t bytes);
  LargePageBlock(LargePageBlock&& other) noexcept;
  LargePageBlock& operator=(LargePageBlock&& other) noexcept;
  LargePageBlock(const LargePageBlock&) = delete;
  LargePageBlock& operator=(const LargePageBlock&) = delete;
  ~LargePageBlock();

  std::byte* data() const { return data_; }
  // Backs the whole of a mapped block with memory in one call rather than a fault per page, for a
  // block about to be filled end to end; a block from the heap is left as it is.
  void populate() const;

 private:
  void release() noexcept;

  std::byte* data_ = nullptr;
  std::size_t mapped_ = 0;  // 0: data_ is from the heap
};

}  // namespace quorvane::core
