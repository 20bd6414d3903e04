#pragma once

// Runs the one command the command line named; without one, the overview screen.

#include <string>
#include <string_view>

#include "cli/command_table.h"
#include "core/result.h"
#include "core/settings.h"

namespace quorvane::app {

// Success, or the command's error value unchanged for the run-error report.
core::Status dispatch_command(cli::Cli cli, const core::OutputSettings& settings);

// The overview screen as styled text: the header, the command groups and the footer naming the
// program as it was invoked.
std::string overview_text(bool plain, std::string_view invoked);

core::Status show_overview(bool plain, core::ColorChoice color);

}  // namespace quorvane::app
