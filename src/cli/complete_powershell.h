#pragma once

// The PowerShell completion script: the facts as hashtables keyed by command, walked by one
// argument completer over the command's syntax tree.

#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_script.h"

namespace quorvane::cli {

// Appends the PowerShell script that completes `program` to `out`.
void write_powershell_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out);

}  // namespace quorvane::cli
