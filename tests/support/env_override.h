#pragma once

#include <optional>
#include <string>

namespace quorvane::testing {

// Sets or unsets one environment variable for a scope and puts the old value back at its end, so a
// test leaves the process as it found it when the whole suite runs in one process.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvane::testing
