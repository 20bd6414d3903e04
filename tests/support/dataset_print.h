/*
 * A gtest printer for core::Dataset: title and url always, then each optional field only when set,
 * as name: value pairs inside braces.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/dataset.h"

namespace quorvane::core {

// Lets a failed comparison of records show the fields instead of bytes.
inline void PrintTo(const Dataset& d, std::ostream* out) {
  // Strings go through PrintToString so they appear quoted and escaped; an empty optional adds
  // nothing.
  const auto field = [&](const char* name, const std::optional<std::string>& value) {
    if (value) *out << ", " << name << ": " << ::testing::PrintToString(*value);
  };
  *out << "{title: " << ::testing::PrintToString(d.title) << ", url: " << ::testing::PrintToString(d.url);
  field("description", d.description);
  field("publisher", d.publisher);
  field("doi", d.doi);
  field("license", d.license);
  field("updated", d.updated);
  if (d.size_bytes) *out << ", size_bytes: " << *d.size_bytes;
  if (d.popularity) *out << ", popularity: " << *d.popularity;
  if (!d.aliases.empty()) *out << ", aliases: " << ::testing::PrintToString(d.aliases);
  *out << "}";
}

}  // namespace quorvane::core
