// The cache-entry reader. Whatever it accepts, written back and read again, reads the same: the
// writer and the reader agree on every record the reader lets through.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)core::parse_entry(text, core::EntryValue::Null);
  auto entry = core::parse_entry(text, core::EntryValue::List);
  if (!entry || !entry->value) return 0;
  for (const auto& dataset : *entry->value) fuzz::require_finished(dataset);
  const std::string written = core::entry_text(entry->stored, *entry->value);
  auto again = core::parse_entry(written, core::EntryValue::List);
  fuzz::require(again.has_value() && again->value.has_value(), "a written entry does not read back");
  fuzz::require(again->stored == entry->stored, "stored changed in the round trip");
  fuzz::require(*again->value == *entry->value, "records changed in the round trip");
  return 0;
}
