#pragma once

// Short and long help, and usage lines, rendered from the command definitions.

#include <string>
#include <string_view>
#include <vector>

#include "cli/argparse.h"

namespace quorvane::cli {

enum class HelpKind { Short, Long };

// The help of the command reached by `path` (subcommand names below the root; empty for the root),
// wrapped to `width` columns, styled.
std::string render_help(const CommandDef& root, const std::vector<std::string>& path, HelpKind kind,
                        std::string_view bin_name, int width);

// The usage line of the command reached by `path`, without "Usage: ".
std::string render_usage(const CommandDef& root, const std::vector<std::string>& path, std::string_view bin_name);

}  // namespace quorvane::cli
