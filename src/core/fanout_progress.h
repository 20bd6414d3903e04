#pragma once

// The counted bar on standard error that shows how many of a run's workers have finished: a search's
// sources, bench's requests, cache warm's catalogs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/progress.h"

namespace quorvane::core {

// A shared handle to one display. Copies refer to the same display, which lives while any copy
// does; every operation is safe from any thread. A hidden handle has no length and draws nothing,
// but counts and accepts the same operations.
class ProgressHandle {
 public:
  // Hidden, with nothing behind it.
  ProgressHandle() = default;
  explicit ProgressHandle(std::shared_ptr<ProgressDisplay> display) : display_(std::move(display)) {}

  // One worker has finished.
  void advance();
  // Erases the bar; advances that come later (workers past a deadline) draw nothing.
  void finish_and_clear();
  // Gives up this copy's share of the display; the handle does nothing afterwards.
  void release();

  bool hidden() const { return !length(); }
  std::optional<std::uint64_t> length() const;
  std::uint64_t position() const;

 private:
  std::shared_ptr<ProgressDisplay> display_;
};

// "  {msg} [{bar:30}] {pos}/{len} {elapsed}", the bar blue with colour.
std::string_view fanout_template(bool color);
// The template with the bar characters: "█▓░", or "#=-" without Unicode.
ProgressStyle fanout_style(bool color, bool unicode);

// A display of `len` steps with `message` (a plural noun such as "sources"), drawn on standard error
// only in the animated progress mode; otherwise hidden.
ProgressHandle fanout_progress(std::uint64_t len, std::string_view message);

}  // namespace quorvane::core
