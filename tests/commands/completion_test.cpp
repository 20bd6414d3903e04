/*
 * Checks that completion_hint joins a fixed prefix with a shell-specific save command, built from
 * the name the program was invoked as.
 */
#include "commands/completion.h"

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

TEST(CompletionHint, NamesTheShellAndWhereItsScriptIsSaved) {
  const std::string prefix = "the script is for a file, not the terminal; save it with: ";
  // Bash, fish and zsh overwrite a per-command file with ">", while elvish and powershell append
  // to a startup file with ">>". The zsh hint also notes the fpath requirement.
  const std::vector<std::tuple<cli::Shell, std::string_view, std::string>> cases{
      {cli::Shell::Bash, "qvn", "qvn completion bash > ~/.local/share/bash-completion/completions/qvn"},
      {cli::Shell::Elvish, "qvn", "qvn completion elvish >> ~/.config/elvish/rc.elv"},
      {cli::Shell::Fish, "quorvane", "quorvane completion fish > ~/.config/fish/completions/quorvane.fish"},
      {cli::Shell::Powershell, "qvn", "qvn completion powershell >> $PROFILE"},
      {cli::Shell::Zsh, "qvn", "qvn completion zsh > ~/.zfunc/_qvn   (with ~/.zfunc on $fpath before compinit)"},
  };
  for (const auto& [shell, invoked, want] : cases) EXPECT_EQ(completion_hint(shell, invoked), prefix + want);
}

}  // namespace
}  // namespace quorvane::commands
