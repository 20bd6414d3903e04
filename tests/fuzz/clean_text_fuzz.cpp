// clean_text's promises: one plain line of well-formed UTF-8, trimmed, with single spaces, and no
// control or invisible character left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"
#include "fuzz_check.h"

// clean_text must keep its promises for any input, and clip_text is fed the same raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = core::clean_text(input);
  // A lossy UTF-8 conversion leaves well-formed text as it is, so any difference means cleaned
  // held an ill-formed byte sequence.
  fuzz::require(core::utf8_lossy(cleaned) == cleaned, "clean_text gave ill-formed UTF-8");
  fuzz::require(core::trim_white_space(cleaned).size() == cleaned.size(), "clean_text left white space at an end");
  bool after_space = false;
  // The loop has no step of its own, so next_scalar must move i past each scalar it decodes.
  // after_space records whether the previous scalar was white space, so two in a row fail the
  // check.
  for (std::size_t i = 0; i < cleaned.size();) {
    const char32_t c = core::next_scalar(cleaned, i);
    fuzz::require(!core::is_control(c) && !core::is_invisible(c), "clean_text left a control or invisible character");
    const bool space = core::is_white_space(c);
    fuzz::require(!(space && after_space), "clean_text left doubled white space");
    after_space = space;
  }
  // A clip that gives nothing is not checked. One that does give text may run at most three
  // characters past description_limit, counted by char_count.
  if (auto clipped = core::clip_text(input, core::description_limit)) {
    fuzz::require(core::char_count(*clipped) <= core::description_limit + 3, "clip_text passed its limit");
  }
  return 0;
}
