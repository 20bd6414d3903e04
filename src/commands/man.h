#pragma once

// The `man` command: the manual page written from the command-line definition, with the program's
// own sections (examples, exit status, where to report bugs) added before its version section.
// On a terminal it goes to the system's `man` viewer; in a pipe, or when the viewer cannot show
// it, it is printed as roff source.

#include <signal.h>

#include <array>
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

// Keeps a temporary page file from outliving the program. From construction the signals that would
// end us (hang-up, interrupt, quit, terminate) are held back; from `arm` on, each of them removes the
// file and then ends the program by that same signal, so the exit status is what it would have been.
// The destructor removes the armed file and puts every action and the signal mask back: outside a
// guard's life the program keeps no handler for these signals. One guard at a time.
class PageFileGuard {
 public:
  PageFileGuard();
  ~PageFileGuard();
  PageFileGuard(const PageFileGuard&) = delete;
  PageFileGuard& operator=(const PageFileGuard&) = delete;

  void arm(const std::filesystem::path& page);

 private:
  sigset_t old_mask_{};
  std::string path_;
  bool armed_ = false;
  std::array<struct sigaction, 4> old_actions_{};
  std::array<bool, 4> installed_{};
};

// Shows the page with the system's `man` through a temporary file of the owner's only, which is
// removed in every case, a signal that ends the program included. True only when the viewer ran and exited with status
// 0; never an error.
bool show_man_page(std::string_view page);

core::Status print_man_page(const core::OutputSettings& output);

}  // namespace quorvane::commands
