#pragma once

// The bash completion script: the shared walker over COMP_WORDS, candidates through compgen.

#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_script.h"

namespace quorvane::cli {

// Appends the bash script that completes `program` to `out`.
void write_bash_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out);

}  // namespace quorvane::cli
