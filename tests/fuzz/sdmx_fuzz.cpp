// The XML reader under the SDMX dataflow reader: any body gives records or a Shape failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "sources/registry.h"
#include "sources/sdmx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)sources::read_dataflow_records(body);
  for (const auto& spec : sources::source_registry()) {
    const auto* sdmx = std::get_if<sources::kind::Sdmx>(&spec.kind);
    if (sdmx == nullptr) continue;
    auto read = sources::read_sdmx_dataflows(body, sdmx->config);
    if (read) {
      for (const auto& dataset : read.value()) fuzz::require_finished(dataset);
    }
    break;  // one configuration exercises the reader; the others differ only in their links
  }
  return 0;
}
