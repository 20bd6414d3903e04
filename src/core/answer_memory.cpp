#include "core/answer_memory.h"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

namespace quorvane::core {

bool MemoryPool::take(std::size_t bytes) {
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void MemoryPool::give_back(std::size_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

MemoryPool& answer_pool() {
  static MemoryPool pool(answer_memory_limit);
  return pool;
}

bool AnswerCharge::take(std::size_t bytes) {
  if (bytes <= always_ && held_ <= always_ - bytes) {
    pool_->force(bytes);
  } else if (!pool_->take(bytes)) {
    return false;
  }
  held_ += bytes;
  return true;
}

void AnswerCharge::give_back(std::size_t bytes) {
  bytes = std::min(bytes, held_);
  pool_->give_back(bytes);
  held_ -= bytes;
}

bool AnswerCharge::settle(std::size_t bytes) {
  if (bytes > held_) return take(bytes - held_);
  give_back(held_ - bytes);
  return true;
}

AnswerCharge& this_thread_answer() {
  thread_local AnswerCharge charge(answer_pool());
  return charge;
}

// Above the ordinary answer, whose body and the text built from it then come from and go back to the
// heaps (a lower threshold maps each of them anew and holds more at once for no fewer faults), and
// far below the bodies a hostile source can send, which still map apart and go back when freed.
constexpr int separate_mapping_bytes = 4 << 20;

void map_large_buffers_apart() { (void)mallopt(M_MMAP_THRESHOLD, separate_mapping_bytes); }

// Workers mostly wait on the network and allocate in short bursts, so a few heaps keep them from
// waiting on each other's locks.
constexpr int thread_heaps = 4;

// Under a limit on address space each heap's 64 MiB reservation is room a worker could use: one heap
// per GiB of the limit.
void bound_thread_heaps() {
  int heaps = thread_heaps;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    heaps = static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur >> 30, 1, thread_heaps));
  }
  (void)mallopt(M_ARENA_MAX, heaps);
}

std::string answers_over_pool_text() {
  return fmt::format("the answers of this search would hold more than {} MiB of memory at once",
                     answer_pool().limit() >> 20);
}

Growth grow_within(std::string& text, std::size_t extra, std::size_t cap, AnswerCharge& charge) {
  if (extra > cap || text.size() > cap - extra) return Growth::OverCap;
  const std::size_t needed = text.size() + extra;
  const std::size_t capacity = text.capacity();
  if (needed <= capacity) return Growth::Ok;
  // While the text moves, the old buffer and the new one are both held: the new one is charged
  // in full before it is made, and the old one given back once it is gone.
  std::size_t target = std::min(cap, std::max(needed, capacity + capacity / 2));
  if (!charge.take(target)) {
    target = needed;
    if (!charge.take(target)) return Growth::OverPool;
  }
  // A fresh string gets exactly the capacity asked for; reserve on the old one would double it.
  std::string bigger;
  bigger.reserve(target);
  bigger.append(text);
  text.swap(bigger);
  std::string().swap(bigger);
  if (capacity > std::string().capacity()) charge.give_back(capacity);  // a short text held no buffer
  if (text.capacity() > target) (void)charge.take(text.capacity() - target);
  return Growth::Ok;
}

}  // namespace quorvane::core
