#pragma once

#include <nlohmann/json.hpp>

namespace quorvane::testing {

// Varies a fixture object: a null value removes that member, any other value sets it.
inline void apply_changes(nlohmann::json& object, const nlohmann::json& changes) {
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      object.erase(key);
    } else {
      object[key] = value;
    }
  }
}

}  // namespace quorvane::testing
