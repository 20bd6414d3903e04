// The readers of pages and text answers (results pages, catalogue pages, tables of contents): any
// text gives records that pass the builder, or a failure; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "sources/aws.h"
#include "sources/earth_engine.h"
#include "sources/eurostat.h"
#include "sources/google.h"
#include "sources/tfds.h"

namespace {

using namespace quorvane;

using CatalogReader = sources::SourceAnswer (*)(std::string_view);
constexpr CatalogReader catalog_readers[] = {
    sources::read_aws_catalog,
    sources::read_earth_engine_catalog,
    sources::read_eurostat_catalog,
    sources::read_tfds_catalog,
};

void check(const sources::SourceAnswer& answer) {
  if (!answer) return;
  for (const auto& dataset : answer.value()) fuzz::require_finished(dataset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte is the limit a reader is given.
  const std::uint64_t limit = data[0] % 40;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  check(sources::read_google_answer(text, limit));
  for (const CatalogReader read : catalog_readers) check(read(text));
  return 0;
}
