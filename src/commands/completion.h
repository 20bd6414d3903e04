#pragma once

// The `completion` command: a completion script for one shell, written from the command-line
// definition. On a terminal it says where to save the script instead of printing it.

#include <string>
#include <string_view>

#include "cli/command_table.h"
#include "core/result.h"
#include "core/settings.h"

namespace quorvane::commands {

// Where the script for `shell` is saved, as a redirection the hint ends with.
std::string completion_target(cli::Shell shell, std::string_view invoked);

// The hint shown on a terminal: "... save it with: qvn completion zsh > ~/.zfunc/_qvn ...".
std::string completion_hint(cli::Shell shell, std::string_view invoked);

// The script that completes `invoked` in `shell`.
std::string completion_script(cli::Shell shell, std::string_view invoked);

core::Status print_completion(cli::Shell shell, const core::OutputSettings& output);

}  // namespace quorvane::commands
