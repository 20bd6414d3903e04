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
  // The file name is the last component of the path; empty components, "." and a trailing slash
  // are no components, and a path ending in ".." has no file name.
  std::string_view path = settings().argv0;
  std::string_view name;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") name = part;
    start = end + 1;
  }
  if (name.empty() || name == "..") return "quorvane";
  // The stem: everything before the last dot, unless the dot starts the name.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name == "qvn" ? "qvn" : "quorvane";
}

}  // namespace quorvane::core
