/*
 * Produces shell completion output under the name the program was invoked with. When stdout is a
 * terminal, only a hint naming where to save the script is emitted. Otherwise the script generated
 * from the CLI command table is written to stdout.
 */
#include "commands/completion.h"

#include "cli/completion_script.h"
#include "core/events.h"
#include "core/output.h"
#include "core/term.h"

namespace quorvane::commands {

namespace {

// Only the first "{}" is replaced; with invoked "qv", "> ~/.config/fish/completions/{}.fish"
// becomes "> ~/.config/fish/completions/qv.fish".
std::string filled(std::string_view pattern, std::string_view invoked) {
  std::string out(pattern);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, invoked);
  return out;
}

}  // namespace

// Targets beginning with ">" write a file of this command's own, while the ">>" targets for Elvish
// and PowerShell append to the shell's shared profile.
std::string completion_target(cli::Shell shell, std::string_view invoked) {
  switch (shell) {
    case cli::Shell::Bash:
      return filled("> ~/.local/share/bash-completion/completions/{}", invoked);
    case cli::Shell::Elvish:
      return ">> ~/.config/elvish/rc.elv";
    case cli::Shell::Fish:
      return filled("> ~/.config/fish/completions/{}.fish", invoked);
    case cli::Shell::Powershell:
      return ">> $PROFILE";
    case cli::Shell::Zsh:
      return filled("> ~/.zfunc/_{}   (with ~/.zfunc on $fpath before compinit)", invoked);
  }
  return {};
}

std::string completion_hint(cli::Shell shell, std::string_view invoked) {
  // The shell's name is found by using its enum value as an index into shell_values, so that list
  // must follow the enum's order.
  const std::string& name = cli::shell_values().at(static_cast<std::size_t>(shell)).name;
  return "the script is for a file, not the terminal; save it with: " + std::string(invoked) + " completion " + name +
         " " + completion_target(shell, invoked);
}

std::string completion_script(cli::Shell shell, std::string_view invoked) {
  std::string script;
  cli::write_completion_script(shell, cli::build_cli_command(), invoked, script);
  return script;
}

core::Status print_completion(cli::Shell shell, const core::OutputSettings& output) {
  const std::string invoked = core::invoked_name();
  // The command prints no script when stdout is a terminal: it emits the hint and succeeds.
  if (core::is_terminal(core::Stream::Stdout)) {
    core::emit_stage(completion_hint(shell, invoked));
    return {};
  }
  return core::stdout_stream(output.color).write(completion_script(shell, invoked));
}

}  // namespace quorvane::commands
