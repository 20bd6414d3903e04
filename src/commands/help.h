#pragma once

// The `help` command: a command's long help, the environment variables or the exit codes, as text
// or as the JSON description of the command line.

#include <optional>
#include <string>
#include <string_view>

#include "cli/describe.h"
#include "core/result.h"
#include "core/settings.h"

namespace quorvane::commands {

// Without a topic: the root's long help, or under --json the whole surface. A topic outside the
// known ones prints nothing as text and a null command as JSON.
core::Status show_help_topic(const std::optional<std::string>& topic, bool json, core::ColorChoice color);

// What a topic prints as text: a command's --help under the definition's program name and width,
// the environment table at the output width, the exit codes. A topic no command answers to prints
// nothing.
std::string help_topic_text(const std::optional<std::string>& topic, const cli::NamedCommand& named,
                            std::optional<std::size_t> output_width);

// One line per exit code: the code in three columns, then its meaning.
std::string exit_codes_text();

// The variables in name order, names padded to the longest; without a width meanings stay on one line,
// with one they wrap at the width left after the names (at least 20) and continue under their start.
std::string environment_text(std::optional<std::size_t> width);

}  // namespace quorvane::commands
