// Bounds on the address space a cache entry's list takes while it is read back: built into a
// program of their own in an ordinary build as well, and left out under the sanitizers.
#include <gtest/gtest.h>

#include <string>

#include "core/answer_memory.h"
#include "core/cache_entry_reader.h"
#include "support/forked_child.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::core {
namespace {

// An entry of `records` real records, then a member the reader passes over holding `openings`
// objects that open as the cache writes a record but are none.
std::string entry_text(std::size_t records, std::size_t openings) {
  std::string text = R"({"stored": 1700000000, "version": "1", "value": [)";
  for (std::size_t i = 0; i < records; ++i) {
    text += (i == 0 ? "" : ",") + std::string(R"({"title":"Record )") + std::to_string(i) +
            R"(","url":"https://example.org/)" + std::to_string(i) + R"("})";
  }
  text += R"(], "notes": [0)";
  for (std::size_t i = 0; i < openings; ++i) text += R"(,{"title":1})";
  return text + "]}";
}

// The records an entry's openings announce are given room once, when the answers' pool and the
// address space allow; otherwise the list grows as its records come, and the entry still reads.
TEST(ParseEntryBounds, RoomForTheRecordsAheadIsMadeOnlyWhereItCanBe) {
  constexpr std::size_t headroom = std::size_t{256} << 20;
  // Openings whose room would take this share of the pool, at one opening per 26 bytes of text.
  const auto openings_for = [](double share) {
    return static_cast<std::size_t>(share * static_cast<double>(answer_memory_limit) / sizeof(Dataset) * 26 / 12);
  };
  const struct {
    const char* name;
    std::size_t records;
    std::size_t openings;
    std::size_t capacity;  // of the list read
  } cases[] = {
      {"real records are given room once", 100000, 0, 100000},
      {"more room than the pool has", 1, openings_for(1.5), 1},
      {"room the pool has but the address space not", 1, openings_for(0.75), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = entry_text(c.records, c.openings);
    const int status = testing::run_in_child_within(headroom, [&] {
      const auto entry = parse_entry(text, EntryValue::List);
      if (!entry || !entry->value || entry->value->size() != c.records) return 1;
      return entry->value->capacity() == c.capacity ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "1: not read; 3: room made other than once; 99: an exception, such as running out of "
                            "memory";
  }
}

}  // namespace
}  // namespace quorvane::core

#endif
