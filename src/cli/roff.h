#pragma once

// A section-1 manual page in roff, written from the command-line definition: the same table the
// parser reads, so the page cannot list an option the program does not take.

#include <string>
#include <string_view>

#include "cli/argparse.h"
#include "core/result.h"

namespace quorvane::cli {

// Backslashes become "\e", then hyphen-minus "\-" (in that order, so the inserted backslashes are
// not escaped again).
std::string roff_escape_characters(std::string_view text);

// Text made safe for roff: roff_escape_characters, and a line that would start with a control
// character is shielded with "\&".
std::string roff_escape(std::string_view text);

// Appends the page to `out`: NAME, SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS (every visible
// subcommand with its own arguments, recursively) and VERSION, in that order. `date` is the
// page's date as "YYYY-MM-DD". Fails when the definition has no name.
core::Status write_man_page(const CommandDef& root, std::string_view date, std::string& out);

// Today's date in UTC, as the page header wants it.
std::string man_page_date();

}  // namespace quorvane::cli
