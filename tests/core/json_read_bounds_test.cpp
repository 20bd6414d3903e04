// Bounds on the memory a consumed text leaves resident: built into a program of their own in an
// ordinary build as well, and left out under the sanitizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include "core/answer_memory.h"
#include "core/json_read.h"
#include "support/json_listing.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::core {
namespace {

using nlohmann::json;
using testing::long_listing;

// Resident memory of the process, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// By the list's last element, most of a large text is no longer resident.
TEST(ReadJsonConsuming, GivesBackTheTextAlreadyRead) {
  const std::size_t elements = 120000;  // about 30 MB
  std::string text = long_listing(elements, R"(0]})");
  const std::size_t text_bytes = text.size();
  const std::size_t before = resident_bytes();
  std::size_t seen = 0;
  std::size_t near_the_end = 0;
  const ItemsStream stream{"/c",
                           [&](json&) {
                             if (++seen == elements) near_the_end = resident_bytes();
                           },
                           nullptr};
  MemoryPool pool(std::size_t{1} << 30);
  AnswerCharge charge(pool);
  const JsonRead read = read_json_consuming(std::move(text), charge, stream);
  ASSERT_FALSE(read.problem) << *read.problem;
  ASSERT_EQ(seen, elements + 1);
  EXPECT_LT(near_the_end + text_bytes / 2, before);
}

}  // namespace
}  // namespace quorvane::core

#endif
