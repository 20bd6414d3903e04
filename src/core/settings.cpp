#include "core/settings.h"

#include <string_view>

namespace quorvane::core {

namespace {
Settings& instance() {
  static Settings value;
  return value;
}
}  // namespace

const Settings& settings() { return instance(); }
Settings& settings_for_startup() { return instance(); }

std::string invoked_name() {
  std::string_view path = settings().argv0;
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // The stem: everything before the last dot, unless the dot starts the name.
  if (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return path == "qvn" ? "qvn" : "quorvane";
}

}  // namespace quorvane::core
