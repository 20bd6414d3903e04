#pragma once

// The `man` command: the manual page written from the command-line definition, with the program's
// own sections (examples, exit status, where to report bugs) added before its version section.
// On a terminal it goes to the system's `man` viewer; in a pipe, or when the viewer cannot show
// it, it is printed as roff source.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argparse.h"
#include "core/result.h"
#include "core/settings.h"

namespace quorvane::commands {

// The added sections, in roff, from the definition's examples, the exit codes and the issues page.
std::string man_page_extras(const cli::CommandDef& root);

// The extras placed immediately before the first ".SH VERSION", or at the end without one.
std::string insert_man_page_extras(std::string page, std::string_view extras);

// The whole page as text: the written page with the extras in place.
core::Result<std::string> man_page_text();

// Where the temporary page goes: TMPDIR when set (a value that is empty or relative is taken from
// the current folder), else /tmp. Nothing when the current folder is needed and cannot be found.
std::optional<std::filesystem::path> man_page_folder(const char* tmpdir);

// Shows the page with the system's `man` through a temporary file of the owner's only, which is
// removed in every case. True only when the viewer ran and exited with status 0; never an error.
bool show_man_page(std::string_view page);

core::Status print_man_page(const core::OutputSettings& output);

}  // namespace quorvane::commands
