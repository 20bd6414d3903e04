#pragma once

// Shell completion scripts written from the command-line definition. Every script carries the same
// facts, flattened from the definition: for each reachable command its subcommands (with aliases),
// its options (its own, the global ones of the commands above it, and the parser's -h/--help and,
// at the top, -V/--version) and the value sets of its options and positional arguments. A small
// walker in the shell's own language follows the words typed so far to the command they reach;
// after "--" every word is positional, so neither options nor subcommands are offered there. As in
// the parser, a "--" where an option's value is due is no value but that same end of the options;
// only inside the option's own word ("--color=--", "-s--") is it the value.

#include <string>
#include <string_view>
#include <vector>

#include "cli/argparse.h"
#include "cli/command_table.h"

namespace quorvane::cli {

// One option as a completion sees it.
struct CompletionOption {
  std::string long_name;  // without "--"; empty when there is none
  char short_name = 0;
  std::string help;  // one line
  bool takes_value = false;
  bool path = false;                      // completes file names
  bool delimited = false;                 // comma-separated values
  std::vector<std::string> values;        // the value set; empty for free text
  std::vector<std::string> descriptions;  // one line per value, empty where it has none
};

struct CompletionWord {
  std::string word;    // a subcommand's name or alias
  std::string target;  // key of the node it leads to
  std::string help;
  bool offered = true;  // hidden aliases are followed but never offered
};

struct CompletionPositional {
  std::vector<std::string> values;
  bool path = false;
  bool repeats = false;  // takes every remaining word
};

// One reachable command. The key joins the names from the program down with "__".
struct CompletionNode {
  std::string key;
  std::vector<CompletionWord> subcommands;
  std::vector<CompletionOption> options;
  std::vector<CompletionPositional> positionals;
};

// Every command reachable from `root`, the root first, parents before children. The root's key is
// `program`, the name being completed. A hidden command is still accepted by the parser, so it is
// followed like the others, but its words are never offered.
std::vector<CompletionNode> completion_nodes(const CommandDef& root, std::string_view program);

// --- What the shells' writers share.

// A name usable inside a shell function name.
std::string shell_identifier(std::string_view program);
// Single-quoted for elvish and PowerShell, where a doubled quote stands for one.
std::string doubled_quote(std::string_view text);
// Each word quoted, with `separator` between.
std::string quoted_words(const std::vector<std::string>& words, std::string (*quote)(std::string_view),
                         std::string_view separator = " ");
// "--long" and "-s", those the option has.
std::vector<std::string> option_words(const CompletionOption& option);
// The words of the options that take a value: the word after one of them is that value, unless it
// is "--", which ends the options there too.
std::vector<std::string> value_option_words(const CompletionNode& node);

// Appends the script for `shell` that completes `program` to `out`; each shell has its writer.
void write_completion_script(Shell shell, const CommandDef& root, std::string_view program, std::string& out);

}  // namespace quorvane::cli
