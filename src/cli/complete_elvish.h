#pragma once

// The elvish completion script: the facts as maps keyed by command, walked by one closure.

#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_script.h"

namespace quorvane::cli {

// Appends the elvish script that completes `program` to `out`.
void write_elvish_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out);

}  // namespace quorvane::cli
