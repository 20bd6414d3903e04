/*
 * The constructor records the variable's current value, if any, before applying the new one; the
 * destructor applies the recorded value, so a variable that was unset is unset again.
 */
#include "support/env_override.h"

#include <cstdlib>

namespace quorvane::testing {

namespace {
void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
}  // namespace

EnvOverride::EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  apply(name_, value);
}

EnvOverride::~EnvOverride() { apply(name_, old_); }

}  // namespace quorvane::testing
