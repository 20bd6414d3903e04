/*
 * Generates the shell text that bash and zsh share, including the per-command `case` that advances
 * $state, $npos, $skip and $opt for one word in $w. It also generates the lookup of the pending
 * option's value kind by "state:option", and the assignment of each command's option words,
 * offered subcommands and positional candidate. The shell writers call them in that order: walk
 * inside the word loop, value kinds when a value is due, words otherwise.
 */
#include "cli/complete_posix.h"

#include "core/text.h"

namespace quorvane::cli {

namespace {

std::vector<std::string> offered_subcommands(const CompletionNode& node) {
  std::vector<std::string> out;
  for (const auto& sub : node.subcommands) {
    if (sub.offered) out.push_back(sub.word);
  }
  return out;
}

}  // namespace

// Example: it's becomes 'it'\''s'.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void write_posix_walk(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out) {
  out += indent + "case $state in\n";
  for (const auto& node : nodes) {
    out += indent + "  " + sh_quote(node.key) + ")\n";
    out += indent + "    case $w in\n";
    const auto takes = value_option_words(node);
    // Value-taking option words are joined by | into one case pattern. A match records the word in
    // opt, which write_posix_value_kinds later looks up as "state:opt".
    if (!takes.empty()) out += indent + "      " + core::join_strings(takes, "|") + ") skip=1; opt=$w ;;\n";
    for (const auto& sub : node.subcommands) {
      // Entering a subcommand resets npos, because positionals are counted per command.
      out += indent + "      " + sh_quote(sub.word) + ") state=" + sh_quote(sub.target) + "; npos=0 ;;\n";
    }
    // Other options, including an inline "--opt=value", leave the count alone.
    out += indent + "      -*) ;;\n";
    out += indent + "      *) npos=$((npos + 1)) ;;\n";
    out += indent + "    esac ;;\n";
  }
  out += indent + "esac\n";
}

void write_posix_rest(std::string& out) {
  // Emitted with a fixed four-space indent, matching the body of the bash word loop.
  out += "    if ((rest)); then npos=$((npos + 1)); continue; fi\n";
  out += "    if [[ $w == -- ]]; then rest=1; continue; fi\n";
}

void write_posix_value_kinds(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out) {
  out += indent + "case $state:$opt in\n";
  for (const auto& node : nodes) {
    for (const auto& option : node.options) {
      if (!option.takes_value) continue;
      std::vector<std::string> keys;
      // Each key pairs the command key with one spelling, for example "K:--color", so a single
      // case covers all commands.
      for (const auto& word : option_words(option)) keys.push_back(sh_quote(node.key + ":" + word));
      std::string action;
      if (option.path) {
        action = "kind=path";
      } else if (!option.values.empty()) {
        action = "kind=values; delim=" + std::string(option.delimited ? "1" : "0") +
                 "; values=" + sh_quote(core::join_strings(option.values, " "));
      } else {
        action = "kind=text";
      }
      out += indent + "  " + core::join_strings(keys, "|") + ") " + action + " ;;\n";
    }
  }
  out += indent + "esac\n";
}

void write_posix_words(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out) {
  out += indent + "case $state in\n";
  for (const auto& node : nodes) {
    std::vector<std::string> options;
    for (const auto& option : node.options) {
      for (auto& word : option_words(option)) options.push_back(std::move(word));
    }
    out += indent + "  " + sh_quote(node.key) + ")\n";
    out += indent + "    options=" + sh_quote(core::join_strings(options, " ")) + "\n";
    out += indent + "    subcommands=" + sh_quote(core::join_strings(offered_subcommands(node), " ")) + "\n";
    if (!node.positionals.empty()) {
      out += indent + "    case $npos in\n";
      for (std::size_t i = 0; i < node.positionals.size(); ++i) {
        const auto& positional = node.positionals[i];
        // A repeating positional takes the pattern "*", which catches its own index and every
        // later one, since the lower numbers before it match first; nothing after it is written.
        std::string pattern = positional.repeats ? "*" : std::to_string(i);
        std::string action =
            positional.path ? "files=1" : "values=" + sh_quote(core::join_strings(positional.values, " "));
        out += indent + "      " + pattern + ") " + action + " ;;\n";
        if (positional.repeats) break;
      }
      out += indent + "    esac ;;\n";
    } else {
      out += indent + "    ;;\n";
    }
  }
  out += indent + "esac\n";
}

}  // namespace quorvane::cli
