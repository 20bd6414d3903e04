#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

namespace quorvane::core {

// Bytes of answers the whole process may hold at once: bodies being read and decoded, and the JSON
// trees built from them. A single answer has its own caps, but 76 sources answer together, so one
// allowance is shared by all of them; an answer that would pass it fails instead of the process.
inline constexpr std::size_t answer_memory_limit = std::size_t{512} << 20;
// What every answer may hold even when the pool is spent, so that the ordinary small answers of
// healthy sources never fail for the sake of a few huge ones (76 workers hold at most 76 MiB so).
inline constexpr std::size_t small_answer_bytes = std::size_t{1} << 20;

class MemoryPool {
 public:
  explicit MemoryPool(std::size_t limit) : limit_(limit) {}
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // False, taking nothing, when the bytes would pass the limit.
  bool take(std::size_t bytes);
  // Takes the bytes whatever the limit.
  void force(std::size_t bytes) { in_use_.fetch_add(bytes, std::memory_order_relaxed); }
  void give_back(std::size_t bytes);
  std::size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> in_use_{0};
};

// The process's pool for answers.
MemoryPool& answer_pool();

// What one holder (a thread's current answer) has taken from a pool; given back when it ends.
class AnswerCharge {
 public:
  explicit AnswerCharge(MemoryPool& pool, std::size_t always = small_answer_bytes) : pool_(&pool), always_(always) {}
  ~AnswerCharge() { release(); }
  AnswerCharge(const AnswerCharge&) = delete;
  AnswerCharge& operator=(const AnswerCharge&) = delete;

  // Within the first `always` bytes the pool's limit does not apply.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  // Brings the charge to exactly `bytes`; false, leaving it unchanged, when more cannot be had.
  bool settle(std::size_t bytes);
  void release() { give_back(held_); }
  std::size_t held() const { return held_; }

 private:
  MemoryPool* pool_;
  std::size_t always_;
  std::size_t held_ = 0;
};

// The charge of the answer this thread received last. An answer is read into memory, parsed and
// mapped on the worker that asked for it, and the worker asks for nothing else meanwhile, so the
// charge holds until the thread's next exchange begins or the thread ends.
AnswerCharge& this_thread_answer();

// Makes the allocator give every large buffer its own mapping, returned to the system when freed.
// Left to itself, it raises that threshold after each large free and serves the next bodies from
// per-thread heaps, where tens of threads each keep what their answers once held. Called once at
// start-up, before any worker starts.
void map_large_buffers_apart();

// Holds the allocator to a few heaps for all threads. Left to itself it gives new threads heaps of
// their own, up to eight per core, each reserving 64 MiB of address space: tens of workers then use
// up an address-space limit (`ulimit -v`) on reservations alone, and every later mapping, thread or
// allocation is refused. Called once at start-up, before any worker starts.
void bound_thread_heaps();

// Makes room in `list` for `count` elements ahead of time, so that a list whose length is known
// is allocated once instead of grown by doubling. Where the system will not grant that much address
// space, the list grows as its elements come instead: the count is a guess read from input.
template <class List>
void reserve_room(List& list, std::size_t count) {
  try {
    list.reserve(count);
  } catch (const std::bad_alloc&) {
  }
}

// The failure text of an answer refused for the pool's sake.
std::string answers_over_pool_text();

enum class Growth { Ok, OverCap, OverPool };

// Makes room for `extra` more bytes in `text` without passing `cap` bytes, charging the capacity
// it adds. It grows by half rather than doubling, and never past the cap, so that a body near its
// cap costs about its size rather than twice that.
Growth grow_within(std::string& text, std::size_t extra, std::size_t cap, AnswerCharge& charge);

}  // namespace quorvane::core
