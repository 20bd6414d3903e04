#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "core/settings.h"

namespace quorvane {

// The whole program: settles the process-wide settings, runs the command and returns the exit status.
int program_main(int argc, char** argv);

// What the entry reads from the raw arguments before parsing, so that even a parse error comes out
// in the form asked for.
struct PreScan {
  bool json = false;
  bool plain = false;
  bool no_color = false;
  core::ColorChoice color = core::ColorChoice::Auto;
};
PreScan prescan_arguments(const std::vector<std::string>& args);

// The output settings every command is handed: --plain and --no-color force colour off, and
// quiet wins over any count of -v.
core::OutputSettings output_settings(const cli::Cli& cli);
core::ProgressMode progress_mode_for(const cli::Cli& cli, bool stderr_is_terminal);

// QUORVANE_CACHE_MAX_MB read as whole megabytes from 1 to 10000: the budget in bytes, or the
// usage-error message quoting the value as given.
struct CacheBudget {
  std::optional<std::uint64_t> bytes;
  std::string error;
};
CacheBudget parse_cache_budget(std::string_view raw);

}  // namespace quorvane
