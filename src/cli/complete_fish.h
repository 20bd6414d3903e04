#pragma once

// The fish completion script: a state function walks the words typed so far, and one `complete`
// line per candidate asks it whether the command line stands where the candidate belongs.

#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_script.h"

namespace quorvane::cli {

// Appends the fish script that completes `program` to `out`.
void write_fish_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out);

}  // namespace quorvane::cli
