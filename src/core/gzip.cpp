/*
 * Decodes gzip bodies incrementally with zlib, charging the decoded bytes against an answer memory
 * pool and an output limit. Each feed inflates its input through a 64 KiB buffer, checks every
 * chunk with grow_within before appending it, and restarts the inflater between concatenated
 * members. Once an error is recorded, feed and finish keep returning false. A decoder given no
 * charge uses its own charge on an unbounded pool, so only the output limit applies.
 */
#include "core/gzip.h"

#include <fmt/format.h>
#include <zlib.h>

namespace quorvane::core {

namespace {

MemoryPool& unlimited_pool() {
  static MemoryPool pool(SIZE_MAX);
  return pool;
}

}  // namespace

struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
  // It lives in the heap-allocated Stream, so its address stays fixed when the decoder is moved
  // while charge_ points at it.
  AnswerCharge own_charge{unlimited_pool()};
};

GzipDecoder::GzipDecoder(std::size_t output_limit, AnswerCharge* charge)
    : stream_(std::make_unique<Stream>()), limit_(output_limit), charge_(charge) {
  if (charge_ == nullptr) charge_ = &stream_->own_charge;
  // 16 + MAX_WBITS: a gzip wrapper, not zlib's own.
  const int rc = inflateInit2(&stream_->z, 16 + MAX_WBITS);
  stream_->ready = rc == Z_OK;
  // The exchange reads "out of memory" as this machine's failure, not the answer's.
  if (rc == Z_MEM_ERROR) {
    error_ = "out of memory for the gzip decoder";
  } else if (!stream_->ready) {
    error_ = "could not start the gzip decoder";
  }
}

GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;

GzipDecoder::~GzipDecoder() {
  if (stream_ && stream_->ready) inflateEnd(&stream_->z);
}

bool GzipDecoder::feed(std::string_view input, std::string& out) {
  if (!stream_->ready || !error_.empty()) return false;
  z_stream& z = stream_->z;
  // zlib's next_in is not const, so the cast is needed to hand it the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  char buffer[64 * 1024];
  do {
    if (member_done_) {
      if (z.avail_in == 0) break;
      // Concatenated members form one gzip stream.
      inflateReset(&z);
      member_done_ = false;
    }
    started_ = true;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - z.avail_out;
    switch (grow_within(out, produced, limit_, *charge_)) {
      case Growth::Ok:
        break;
      case Growth::OverCap:
        over_limit_ = true;
        // The limit is shown in whole MiB: 52428800 bytes prints as 50.
        error_ = fmt::format("decoded response body exceeds the limit of {} MiB", limit_ >> 20);
        return false;
      case Growth::OverPool:
        over_limit_ = true;
        error_ = answers_over_pool_text();
        return false;
    }
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) {
      member_done_ = true;
    } else if (rc == Z_BUF_ERROR) {
      // No progress is possible with the input used up, so feed returns true and waits for the
      // next chunk.
      break;  // needs more input
    } else if (rc == Z_MEM_ERROR) {
      error_ = "out of memory while decoding the gzip body";
      return false;
    } else if (rc != Z_OK) {
      error_ = fmt::format("corrupt gzip body: {}", z.msg != nullptr ? z.msg : "invalid data");
      return false;
    }
  } while (z.avail_in > 0 || z.avail_out == 0);
  return true;
}

bool GzipDecoder::finish() {
  if (!error_.empty()) return false;
  // An empty body says nothing false about its encoding (a 204 or a HEAD-like answer).
  if (!started_ || member_done_) return true;
  error_ = "truncated gzip body";
  return false;
}

}  // namespace quorvane::core
