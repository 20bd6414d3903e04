#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quorvane::core {

// Replaces the target so that every reader sees either the old file or the complete new one:
// a temporary file beside it (exclusive, mode 0600), flushed to disk, then one rename. Folders it
// has to create get mode 0700. The error names the failed step.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quorvane::core
