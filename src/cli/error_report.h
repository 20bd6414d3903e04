#pragma once

// What the user sees when the command line is refused or a command fails, and the exit status.

#include <string>

#include "cli/argparse.h"
#include "core/error.h"
#include "core/events.h"
#include "core/settings.h"

namespace quorvane::cli {

// Prints a parse error (or the help or version it stands for) and gives the exit status: 0 for
// help and version, 1 when they could not be written (reported as a run error), 2 otherwise.
// `color` is the parser's own choice, settled before parsing.
int report_usage_error(const ParseError& error, bool json, core::ColorChoice color);

// The event form of a usage error: the rendered text taken apart into message, causes and hint.
core::Failure usage_failure(const ParseError& error);

// Prints a command's failure and gives the exit status: 1, or 0 without a word when the failure is
// our own standard output having been closed.
int report_run_error(const core::Error& error, const core::OutputSettings& settings);

// The outermost message split at "\n  Try:" into message (kept as written) and hint; the chain's
// other messages as causes.
core::Failure build_error_report(const core::Error& error);

// The text form of a failure: "Error:" (bold red), one "  Cause:" line per cause, the "  Try:" line.
std::string run_error_text(const core::Failure& failure);

}  // namespace quorvane::cli
