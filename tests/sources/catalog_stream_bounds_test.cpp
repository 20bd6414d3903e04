// Bounds on the address space a catalogue's list takes while it streams in: built into a program of
// their own in an ordinary build as well, and left out under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/answer_memory.h"
#include "core/json_read.h"
#include "sources/openml.h"
#include "sources/stac.h"
#include "sources/toolkit.h"
#include "sources/who.h"
#include "support/forked_child.h"
#include "support/memory_instrumented.h"

#if !defined(QUORVANE_MEMORY_INSTRUMENTED)

namespace quorvane::sources {
namespace {

using nlohmann::json;

// What a download does with the answer's text: read it as it is given up.
core::JsonRead read_as_downloaded(const std::string& text, const core::ItemsStream& stream) {
  core::MemoryPool pool(core::answer_memory_limit);
  core::AnswerCharge charge(pool);
  return core::read_json_consuming(text, charge, stream);
}

StreamedAnswer streamed(const std::string& text) {
  return [&text](const core::ItemsStream& stream) -> core::Result<json, core::FailureKind> {
    core::JsonRead read = read_as_downloaded(text, stream);
    if (read.over_bound) return core::fail(core::FailureKind::unreachable(*read.over_bound));
    if (read.problem) return core::fail(core::FailureKind::shape(*read.problem));
    return std::move(read.value);
  };
}

std::size_t records_of(const SourceAnswer& answer) { return answer.ok() ? answer->size() : 0; }

// One record's element and millions of zeros after it: close to as many elements as an answer may
// hold values, which room for as many records would take over a gigabyte of address space for.
// Within a few hundred megabytes, the record is read.
TEST(CatalogueStreamBounds, OneRecordAmongMillionsOfZerosIsReadInLittleAddressSpace) {
  constexpr std::size_t headroom = std::size_t{256} << 20;
  std::string zeros;
  for (std::size_t i = 0; i < core::max_json_values - 1000; ++i) zeros += ",0";
  const StacConfig stac{"https://stac.example.org/collections", "Example Space Agency", std::nullopt};
  const struct {
    const char* name;
    std::string text;
    std::size_t (*read)(const std::string&, const StacConfig&);
  } cases[] = {
      {"openml", R"({"data": {"dataset": [{"did": 61, "name": "iris", "version": 1})" + zeros + "]}}",
       [](const std::string& text, const StacConfig&) { return records_of(stream_openml_catalog(streamed(text))); }},
      {"who", R"({"value": [{"IndicatorCode": "WHOSIS_000001", "IndicatorName": "Life expectancy"})" + zeros + "]}",
       [](const std::string& text, const StacConfig&) { return records_of(stream_who_catalog(streamed(text))); }},
      {"stac", R"({"collections": [{"id": "sentinel-2"})" + zeros + "]}",
       [](const std::string& text, const StacConfig& config) {
         std::vector<core::Dataset> catalog;
         const core::JsonRead read = read_as_downloaded(text, stac_collections_stream(config, catalog));
         return read.problem || read.over_bound ? 0 : catalog.size();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = testing::run_in_child_within(headroom, [&] { return c.read(c.text, stac) == 1 ? 0 : 1; });
    EXPECT_EQ(status, 0) << "1: not one record; 99: an exception, such as running out of memory";
  }
}

}  // namespace
}  // namespace quorvane::sources

#endif
