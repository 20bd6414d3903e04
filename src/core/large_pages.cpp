#include "core/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace quorvane::core {
namespace {

constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
// From half a large page on, one large page costs less than the small pages it stands for, even
// when only half of it is used.
constexpr std::size_t mapped_from = large_page / 2;

}  // namespace

void prefer_large_pages(const void* block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t end = (start + bytes) & ~(large_page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

LargePageBlock::LargePageBlock(std::size_t bytes) {
  if (bytes < mapped_from) {
    data_ = static_cast<std::byte*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  if (bytes > SIZE_MAX - 2 * large_page) throw std::bad_alloc();
  const std::size_t size = (bytes + large_page - 1) & ~(large_page - 1);
  // One large page more than needed, so that an aligned stretch of `size` bytes lies inside; the
  // ends around it are given back at once.
  void* mapping = mmap(nullptr, size + large_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + large_page - 1) & ~(large_page - 1);
  if (aligned > start) (void)munmap(mapping, aligned - start);
  const std::uintptr_t tail = start + size + large_page - (aligned + size);
  if (tail > 0) (void)munmap(reinterpret_cast<void*>(aligned + size), tail);
#if defined(MADV_HUGEPAGE)
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  data_ = reinterpret_cast<std::byte*>(aligned);
  mapped_ = size;
}

void LargePageBlock::populate() const {
#if defined(MADV_POPULATE_WRITE)
  if (mapped_ != 0) (void)madvise(data_, mapped_, MADV_POPULATE_WRITE);
#endif
}

LargePageBlock::LargePageBlock(LargePageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

LargePageBlock& LargePageBlock::operator=(LargePageBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

LargePageBlock::~LargePageBlock() { release(); }

void LargePageBlock::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ != 0) {
    (void)munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapped_ = 0;
}

}  // namespace quorvane::core
