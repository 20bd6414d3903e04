#pragma once

// The walker bash and zsh share: a `case` per command over the words typed so far, and the word
// lists each command offers. Only the arrays the words come in and the way candidates are added
// differ between the two, and those stay in each shell's own writer.

#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_script.h"

namespace quorvane::cli {

// Single-quoted for bash and zsh ('\'' closes, escapes and reopens).
std::string sh_quote(std::string_view text);

// Follows the word in $w from the command in $state: to a subcommand, past an option's value
// ($skip), or one more positional word ($npos).
void write_posix_walk(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out);

// After "--" the parser takes every word as a positional one, whatever it looks like.
void write_posix_rest(std::string& out);

// The value set of the option in $opt at $state: "values WORDS", "path", or "text".
void write_posix_value_kinds(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out);

// The options, subcommands and positional values the command in $state offers.
void write_posix_words(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out);

}  // namespace quorvane::cli
