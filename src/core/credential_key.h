#pragma once

#include <cstdint>

namespace quorvane::core {

// The keys of the sources that need or can use one, in the order in which they are loaded, listed
// and shown.
enum class CredentialKey : std::uint8_t {
  HfToken,
  KaggleApiToken,
  DatagovApiKey,
  GithubToken,
  FredApiKey,
  RoboflowApiKey,
  DatacommonsApiKey,
  NcbiApiKey,
};

}  // namespace quorvane::core
