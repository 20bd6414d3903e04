#pragma once

// The zsh completion script: the shared walker over $words, candidates through compadd and _files.

#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_script.h"

namespace quorvane::cli {

// Appends the zsh script that completes `program` to `out`.
void write_zsh_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out);

}  // namespace quorvane::cli
