/*
 * Wraps a shared ProgressDisplay in a handle whose operations do nothing once it holds no display,
 * and builds the counted fanout bar. fanout_progress reads the process-wide progress mode. Only
 * Animated gets a display drawn on standard error with the fanout style and message. Other modes
 * get a hidden display with no length, so callers advance and finish it the same way in every
 * mode.
 */
#include "core/fanout_progress.h"

#include <string>

#include "core/settings.h"

namespace quorvane::core {

void ProgressHandle::advance() {
  if (display_) display_->inc(1);
}

void ProgressHandle::finish_and_clear() {
  if (display_) display_->finish_and_clear();
}

void ProgressHandle::release() { display_.reset(); }

// A released or default handle reports no length, so hidden() holds for it too; its position is 0.
std::optional<std::uint64_t> ProgressHandle::length() const { return display_ ? display_->length() : std::nullopt; }

std::uint64_t ProgressHandle::position() const { return display_ ? display_->position() : 0; }

std::string_view fanout_template(bool color) {
  return color ? "  {msg} [{bar:30.blue}] {pos}/{len} {elapsed}" : "  {msg} [{bar:30}] {pos}/{len} {elapsed}";
}

ProgressStyle fanout_style(bool color, bool unicode) {
  ProgressStyle style = default_progress_style();
  // If the template fails to parse, the default layout stays and only the bar characters change.
  if (auto layout = parse_progress_template(fanout_template(color))) style.layout = std::move(*layout);
  if (unicode) {
    style.bar_chars = {"█", "▓", "░"};
  } else {
    style.bar_chars = {"#", "=", "-"};
  }
  return style;
}

ProgressHandle fanout_progress(std::uint64_t len, std::string_view message) {
  const Settings& current = settings();
  if (current.progress_mode != ProgressMode::Animated) {
    return ProgressHandle(std::make_shared<ProgressDisplay>(std::nullopt, DrawTarget::Hidden));
  }
  auto display = std::make_shared<ProgressDisplay>(len, DrawTarget::Stderr);
  display->set_style(fanout_style(current.stderr_color, current.unicode_symbols));
  display->set_message(std::string(message));
  return ProgressHandle(std::move(display));
}

}  // namespace quorvane::core
