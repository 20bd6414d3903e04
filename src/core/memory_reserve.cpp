#include "core/memory_reserve.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <new>

namespace quorvane::core {

namespace {

// In pieces, so that several threads failing at once each find one, and an allocation that needs
// more than one piece takes as many as it needs (the handler is called again until it is made).
// A piece covers what the allocator asks of the system for a small allocation once its heap is
// full: the size asked, or 1 MiB for the first heap.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;
constexpr std::size_t piece_count = 4;

// A piece is held while its slot is not null. Slots are taken and filled by exchange only: the
// handler runs on a thread the allocator refused, perhaps while another holds a lock, and must
// never wait.
std::array<std::atomic<void*>, piece_count> pieces{};

constinit thread_local int no_throw_depth = 0;

void* map_piece() noexcept {
  void* at = ::mmap(nullptr, piece_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

bool reserve_whole() noexcept {
  for (const auto& piece : pieces) {
    if (piece.load(std::memory_order_acquire) == nullptr) return false;
  }
  return true;
}

// Returning asks the allocator to try again. While an exception unwinds, or where nothing may
// throw, any piece left is spent. Elsewhere the first refusal since the reserve was last whole
// spends one too: it may come from a destructor freeing a nested value outside any unwinding, which
// may not throw either; an allocation that still fails throws, and leaves the rest for unwinding.
void spend_reserve_or_refuse() {
  if (std::uncaught_exceptions() > 0 || no_throw_depth > 0 || reserve_whole()) {
    for (auto& piece : pieces) {
      if (void* at = piece.exchange(nullptr, std::memory_order_acq_rel)) {
        (void)::munmap(at, piece_bytes);
        return;
      }
    }
  }
  throw std::bad_alloc();
}

}  // namespace

void hold_memory_reserve() {
  refill_memory_reserve();
  std::set_new_handler(spend_reserve_or_refuse);
}

void refill_memory_reserve() noexcept {
  for (auto& piece : pieces) {
    if (piece.load(std::memory_order_acquire) != nullptr) continue;
    void* at = map_piece();
    if (at == nullptr) return;
    void* empty = nullptr;
    // Another thread may have filled the slot meanwhile.
    if (!piece.compare_exchange_strong(empty, at, std::memory_order_acq_rel)) (void)::munmap(at, piece_bytes);
  }
}

NoThrowScope::NoThrowScope() noexcept { ++no_throw_depth; }

NoThrowScope::~NoThrowScope() { --no_throw_depth; }

}  // namespace quorvane::core
