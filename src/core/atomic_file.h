#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/owned_folder.h"
#include "core/result.h"

namespace quorvane::core {

// Six letters or digits from the system's random source, for names of temporary files that are
// then created exclusively.
std::string random_suffix();

// Whether a name is one the atomic write gives its temporary files: ".tmp" and six letters or
// digits, nothing after them.
bool is_temp_file_name(std::string_view name);

// Replaces the target so that every reader sees either the old file or the complete new one:
// a temporary file beside it (exclusive, mode 0600), flushed to disk, then one rename. Folders it
// has to create get mode 0700. The error names the failed step.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same inside an open folder: the temporary file, the rename and any clean-up are relative to
// the descriptor, never to a path that could have become a link. `folder` only names it in errors.
Status write_file_atomically_in(const FolderHandle& handle, const std::filesystem::path& folder, std::string_view name,
                                std::string_view bytes);

// A file's bytes made piece by piece: `put` writes one piece to the file before the next is made,
// so that a large file never stands whole in memory. `put` answers false once a write has failed;
// the content then stops and answers false too.
using FileContent = std::function<bool(const std::function<bool(std::string_view)>& put)>;

// The same with the bytes made as they are written: the same steps, the same errors.
Status write_file_atomically_in(const FolderHandle& handle, const std::filesystem::path& folder, std::string_view name,
                                const FileContent& content);

}  // namespace quorvane::core
