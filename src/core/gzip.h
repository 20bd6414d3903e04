#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/answer_memory.h"

namespace quorvane::core {

// Streams a gzip body into text as it arrives, so the compressed answer is never held whole.
// The output is capped: a small compressed answer must not be able to exhaust memory.
class GzipDecoder {
 public:
  // With a charge, the output's growth is also drawn from its pool (the answers of a whole search
  // share one); without, only the limit bounds it.
  explicit GzipDecoder(std::size_t output_limit, AnswerCharge* charge = nullptr);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  GzipDecoder(GzipDecoder&&) noexcept;
  GzipDecoder& operator=(GzipDecoder&&) = delete;

  // Appends the decoded bytes of `input` to `out`. False on a corrupt stream or when `out` would
  // grow past the limit; error() then says which.
  bool feed(std::string_view input, std::string& out);
  // False when the stream stopped before its end.
  bool finish();

  const std::string& error() const { return error_; }
  bool over_limit() const { return over_limit_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::size_t limit_;
  AnswerCharge* charge_;
  bool member_done_ = false;
  bool started_ = false;
  bool over_limit_ = false;
  std::string error_;
};

}  // namespace quorvane::core
