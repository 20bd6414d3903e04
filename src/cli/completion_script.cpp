/*
 * Flattens a command definition into completion nodes and hands them to the writer for one shell.
 * collect walks the command tree depth first and emits each command's node before its children's.
 * It also hands down the options marked global, so every descendant lists them too. The quoting
 * and word helpers here are shared by the per-shell writers, which all receive the same node list.
 */
#include "cli/completion_script.h"

#include "cli/complete_bash.h"
#include "cli/complete_elvish.h"
#include "cli/complete_fish.h"
#include "cli/complete_powershell.h"
#include "cli/complete_zsh.h"
#include "core/term.h"
#include "core/text.h"

namespace quorvane::cli {

namespace {

// The first line of a help text, without styles: completion menus show one line per candidate.
std::string one_line(std::string_view text) {
  std::string plain = core::strip_escapes(text);
  // A help of "Output format\nOne of..." keeps only "Output format".
  if (const auto end = plain.find('\n'); end != std::string::npos) plain.resize(end);
  return plain;
}

CompletionOption option_of(const ArgDef& arg) {
  CompletionOption out;
  out.long_name = arg.long_name;
  out.short_name = arg.short_name;
  out.help = one_line(arg.help);
  out.takes_value = arg.takes_value();
  // path and delimited tell the writers how to complete a value; path stays false for flags
  // whatever their type.
  out.path = out.takes_value && arg.type == ValueType::Path;
  out.delimited = arg.delimiter == ',';
  if (out.takes_value) {
    // Hidden from help is not hidden from completion: a list too long to print is still worth offering.
    for (const auto& value : arg.possible_values) {
      if (value.hidden) continue;
      // values and descriptions are filled together, so descriptions[i] belongs to values[i].
      out.values.push_back(value.name);
      out.descriptions.push_back(one_line(value.help));
    }
  }
  return out;
}

CompletionOption builtin(std::string long_name, char short_name, std::string help) {
  CompletionOption out;
  out.long_name = std::move(long_name);
  out.short_name = short_name;
  out.help = std::move(help);
  return out;
}

void collect(const CommandDef& command, const std::string& key, const std::vector<CompletionOption>& inherited,
             bool root, std::vector<CompletionNode>& out) {
  CompletionNode node;
  node.key = key;
  // Options are ordered as inherited globals first, then the command's own, then -h/--help, then
  // -V/--version on the root when it has a version.
  node.options = inherited;
  // globals is what the children inherit: this node's inherited options plus its own global ones,
  // without the builtins, which each node adds for itself.
  std::vector<CompletionOption> globals = inherited;
  for (const auto& arg : command.args) {
    if (arg.hidden) continue;
    if (arg.positional()) {
      CompletionPositional positional;
      for (const auto& value : arg.possible_values) {
        if (!value.hidden) positional.values.push_back(value.name);
      }
      positional.path = arg.type == ValueType::Path;
      positional.repeats = arg.action == ArgAction::Append;
      node.positionals.push_back(std::move(positional));
      continue;
    }
    node.options.push_back(option_of(arg));
    if (arg.global) globals.push_back(option_of(arg));
  }
  node.options.push_back(builtin("help", 'h', "Print help"));
  if (root && !command.version.empty()) node.options.push_back(builtin("version", 'V', "Print version"));
  for (const auto& sub : command.subcommands) {
    // Keys chain names, so program 'qv', command 'cache' and subcommand 'clear' give
    // 'qv__cache__clear'; every alias points to the same target key.
    const std::string target = key + "__" + sub.name;
    const std::string help = one_line(sub.about);
    // Unknown to the walker, a hidden command's name would count as a positional word of its parent,
    // whose subcommands would then be offered after it.
    const bool offered = !sub.hidden;
    node.subcommands.push_back({sub.name, target, help, offered});
    for (const auto& alias : sub.aliases) node.subcommands.push_back({alias, target, help, offered});
    for (const auto& alias : sub.hidden_aliases) node.subcommands.push_back({alias, target, help, false});
  }
  out.push_back(std::move(node));
  // Hidden subcommands are recursed into as well, so their own words still resolve once typed.
  for (const auto& sub : command.subcommands) collect(sub, key + "__" + sub.name, globals, false, out);
}

}  // namespace

std::vector<CompletionNode> completion_nodes(const CommandDef& root, std::string_view program) {
  std::vector<CompletionNode> out;
  collect(root, std::string(program), {}, true, out);
  return out;
}

std::string shell_identifier(std::string_view program) {
  std::string out;
  for (char c : program) {
    // Works byte by byte: 'my-tool.exe' becomes 'my_tool_exe', and each byte of a multibyte
    // character becomes '_'.
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += word ? c : '_';
  }
  return out;
}

std::string doubled_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string quoted_words(const std::vector<std::string>& words, std::string (*quote)(std::string_view),
                         std::string_view separator) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& word : words) out.push_back(quote(word));
  return core::join_strings(out, separator);
}

std::vector<std::string> option_words(const CompletionOption& option) {
  std::vector<std::string> out;
  if (!option.long_name.empty()) out.push_back("--" + option.long_name);
  // short_name 0 means no short name; an option with neither name yields no words.
  if (option.short_name != 0) out.push_back(std::string("-") + option.short_name);
  return out;
}

std::vector<std::string> value_option_words(const CompletionNode& node) {
  std::vector<std::string> out;
  for (const auto& option : node.options) {
    if (!option.takes_value) continue;
    for (auto& word : option_words(option)) out.push_back(std::move(word));
  }
  return out;
}

void write_completion_script(Shell shell, const CommandDef& root, std::string_view program, std::string& out) {
  // The nodes are built once and handed to whichever writer the shell selects.
  const auto nodes = completion_nodes(root, program);
  switch (shell) {
    case Shell::Bash:
      return write_bash_completion(nodes, program, out);
    case Shell::Elvish:
      return write_elvish_completion(nodes, program, out);
    case Shell::Fish:
      return write_fish_completion(nodes, program, out);
    case Shell::Powershell:
      return write_powershell_completion(nodes, program, out);
    case Shell::Zsh:
      return write_zsh_completion(nodes, program, out);
  }
}

}  // namespace quorvane::cli
