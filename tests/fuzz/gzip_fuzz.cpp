// Gzip inflation: the input fed whole and fed in two pieces decodes alike, and the output never
// passes the cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/gzip.h"
#include "fuzz_check.h"

namespace {

constexpr std::size_t cap = 1 << 20;

struct Decoded {
  bool ok;
  std::string out;
};

Decoded decode(std::string_view input, std::size_t split) {
  quorvane::core::GzipDecoder decoder(cap);
  Decoded decoded{true, {}};
  decoded.ok = decoder.feed(input.substr(0, split), decoded.out) && decoder.feed(input.substr(split), decoded.out) &&
               decoder.finish();
  quorvane::fuzz::require(decoded.out.size() <= cap, "decoded output passed the cap");
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  // The first byte chooses where the rest is cut.
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
  const Decoded whole = decode(input, input.size());
  const Decoded pieces = decode(input, split);
  fuzz::require(whole.ok == pieces.ok, "pieces and the whole disagree on success");
  if (whole.ok) fuzz::require(whole.out == pieces.out, "pieces and the whole decode differently");
  return 0;
}
