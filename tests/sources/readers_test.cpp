#include "sources/readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/credentials.h"
#include "core/http.h"
#include "core/run_context.h"

namespace quorvane::sources {
namespace {

SourceAnswer list_out_of_memory(const core::SourceContext&) { throw std::bad_alloc(); }
SourceAnswer search_out_of_memory(const core::SourceContext&, std::string_view, std::uint64_t) {
  throw std::bad_alloc();
}
SourceAnswer list_broken(const core::SourceContext&) { throw std::runtime_error("broken"); }
SourceAnswer search_broken(const core::SourceContext&, std::string_view, std::uint64_t) {
  throw std::runtime_error("broken");
}

// A reader that runs out of memory gives a failure that says so, for a download as for a search;
// any other fault still leaves the reader, for the worker to report as a crash.
TEST(SourceReaders, RunningOutOfMemoryIsAFailureThatSaysSo) {
  const std::shared_ptr<core::HttpAgent> agent;
  const core::Credentials credentials;
  const std::filesystem::path cache;
  const core::SourceContext context{agent, credentials, cache, false};
  const core::FailureKind out_of_memory = core::out_of_memory("while reading the answer");

  const CatalogDownload download = fetch_catalog(kind::Listed{list_out_of_memory}, context);
  ASSERT_TRUE(std::holds_alternative<core::FailureKind>(download));
  EXPECT_EQ(std::get<core::FailureKind>(download), out_of_memory);
  EXPECT_TRUE(out_of_memory.display().starts_with("this machine ran out of memory while reading the answer"))
      << out_of_memory.display();
  EXPECT_TRUE(core::is_machine_failure(out_of_memory));

  const SourceAnswer answer = ask_per_query(kind::Live{search_out_of_memory}, context, "ocean", 10);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), out_of_memory);

  EXPECT_THROW((void)fetch_catalog(kind::Listed{list_broken}, context), std::runtime_error);
  EXPECT_THROW((void)ask_per_query(kind::Live{search_broken}, context, "ocean", 10), std::runtime_error);
}

}  // namespace
}  // namespace quorvane::sources
