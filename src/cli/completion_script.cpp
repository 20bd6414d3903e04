#include "cli/completion_script.h"

#include <algorithm>

#include "core/term.h"

namespace quorvane::cli {

namespace {

// The first line of a help text, without styles: completion menus show one line per candidate.
std::string one_line(std::string_view text) {
  std::string plain = core::strip_escapes(text);
  if (const auto end = plain.find('\n'); end != std::string::npos) plain.resize(end);
  return plain;
}

CompletionOption option_of(const ArgDef& arg) {
  CompletionOption out;
  out.long_name = arg.long_name;
  out.short_name = arg.short_name;
  out.help = one_line(arg.help);
  out.takes_value = arg.takes_value();
  out.path = out.takes_value && arg.type == ValueType::Path;
  out.delimited = arg.delimiter == ',';
  if (out.takes_value) {
    // Hidden from help is not hidden from completion: a list too long to print is still worth offering.
    for (const auto& value : arg.possible_values) {
      if (value.hidden) continue;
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
  node.options = inherited;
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
  for (const auto& sub : command.subcommands) collect(sub, key + "__" + sub.name, globals, false, out);
}

// A name usable inside a shell function name.
std::string identifier(std::string_view program) {
  std::string out;
  for (char c : program) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += word ? c : '_';
  }
  return out;
}

// Single-quoted for bash, zsh and fish ('\'' closes, escapes and reopens).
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

// Single-quoted for fish, whose quotes take \' and \\ as escapes.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Single-quoted for elvish and PowerShell, where a doubled quote stands for one.
std::string doubled_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::vector<std::string> option_words(const CompletionOption& option) {
  std::vector<std::string> out;
  if (!option.long_name.empty()) out.push_back("--" + option.long_name);
  if (option.short_name != 0) out.push_back(std::string("-") + option.short_name);
  return out;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator = " ") {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

std::string quoted_words(const std::vector<std::string>& words, std::string (*quote)(std::string_view)) {
  std::vector<std::string> out;
  for (const auto& word : words) out.push_back(quote(word));
  return joined(out);
}

std::vector<std::string> value_option_words(const CompletionNode& node) {
  std::vector<std::string> out;
  for (const auto& option : node.options) {
    if (!option.takes_value) continue;
    for (auto& word : option_words(option)) out.push_back(std::move(word));
  }
  return out;
}

std::vector<std::string> offered_subcommands(const CompletionNode& node) {
  std::vector<std::string> out;
  for (const auto& sub : node.subcommands) {
    if (sub.offered) out.push_back(sub.word);
  }
  return out;
}

// --- bash and zsh share the walker; only the word arrays and the way candidates are added differ.

enum class PosixShell { Bash, Zsh };

void write_posix_walk(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out) {
  out += indent + "case $state in\n";
  for (const auto& node : nodes) {
    out += indent + "  " + sh_quote(node.key) + ")\n";
    out += indent + "    case $w in\n";
    const auto takes = value_option_words(node);
    if (!takes.empty()) out += indent + "      " + joined(takes, "|") + ") skip=1; opt=$w ;;\n";
    for (const auto& sub : node.subcommands) {
      out += indent + "      " + sh_quote(sub.word) + ") state=" + sh_quote(sub.target) + "; npos=0 ;;\n";
    }
    out += indent + "      -*) ;;\n";
    out += indent + "      *) npos=$((npos + 1)) ;;\n";
    out += indent + "    esac ;;\n";
  }
  out += indent + "esac\n";
}

// After "--" the parser takes every word as a positional one, whatever it looks like.
void write_posix_rest(std::string& out) {
  out += "    if ((rest)); then npos=$((npos + 1)); continue; fi\n";
  out += "    if [[ $w == -- ]]; then rest=1; continue; fi\n";
}

// The value set of the option in $opt at $state: "values WORDS", "path", or "text".
void write_posix_value_kinds(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out) {
  out += indent + "case $state:$opt in\n";
  for (const auto& node : nodes) {
    for (const auto& option : node.options) {
      if (!option.takes_value) continue;
      std::vector<std::string> keys;
      for (const auto& word : option_words(option)) keys.push_back(sh_quote(node.key + ":" + word));
      std::string action;
      if (option.path) {
        action = "kind=path";
      } else if (!option.values.empty()) {
        action = "kind=values; delim=" + std::string(option.delimited ? "1" : "0") + "; values=" +
                 sh_quote(joined(option.values));
      } else {
        action = "kind=text";
      }
      out += indent + "  " + joined(keys, "|") + ") " + action + " ;;\n";
    }
  }
  out += indent + "esac\n";
}

void write_posix_words(const std::vector<CompletionNode>& nodes, const std::string& indent, std::string& out) {
  // Options, then subcommands and positional values, per command.
  out += indent + "case $state in\n";
  for (const auto& node : nodes) {
    std::vector<std::string> options;
    for (const auto& option : node.options) {
      for (auto& word : option_words(option)) options.push_back(std::move(word));
    }
    out += indent + "  " + sh_quote(node.key) + ")\n";
    out += indent + "    options=" + sh_quote(joined(options)) + "\n";
    out += indent + "    subcommands=" + sh_quote(joined(offered_subcommands(node))) + "\n";
    if (!node.positionals.empty()) {
      out += indent + "    case $npos in\n";
      for (std::size_t i = 0; i < node.positionals.size(); ++i) {
        const auto& positional = node.positionals[i];
        std::string pattern = positional.repeats ? "*" : std::to_string(i);
        std::string action = positional.path ? "files=1" : "values=" + sh_quote(joined(positional.values));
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

void write_bash(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  const std::string fn = "_" + identifier(program);
  out += "# bash completion for " + std::string(program) + "\n\n";
  out += fn + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} state=" + sh_quote(program) + " skip=0 npos=0 opt= pre= i w\n";
  out += "  local kind= delim=0 values= options= subcommands= files=0 rest=0\n";
  out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  out += "    w=${COMP_WORDS[i]}\n";
  out += "    if ((skip)); then\n";
  out += "      # With '=' among the word breaks, \"--opt=value\" arrives as three words.\n";
  out += "      [[ $w == = ]] || skip=0\n";
  out += "      continue\n";
  out += "    fi\n";
  write_posix_rest(out);
  write_posix_walk(nodes, "    ", out);
  out += "  done\n";
  out += "  [[ $cur == = ]] && cur=\n";
  out += "  if ((!skip && !rest)) && [[ $cur == --*=* ]]; then\n";
  out += "    opt=${cur%%=*}; pre=$opt=; cur=${cur#*=}; skip=1\n";
  out += "  fi\n";
  out += "  if ((skip)); then\n";
  write_posix_value_kinds(nodes, "    ", out);
  out += "    case $kind in\n";
  out += "      path) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
  out += "      values)\n";
  out += "        if ((delim)) && [[ $cur == *,* ]]; then pre=$pre${cur%,*},; cur=${cur##*,}; fi\n";
  out += "        COMPREPLY=($(compgen -P \"$pre\" -W \"$values\" -- \"$cur\")) ;;\n";
  out += "      *) COMPREPLY=() ;;\n";
  out += "    esac\n";
  out += "    return 0\n";
  out += "  fi\n";
  write_posix_words(nodes, "  ", out);
  out += "  ((rest)) && options= subcommands=\n";
  out += "  if [[ $cur == -* ]] && ((!rest)); then\n";
  out += "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
  out += "  elif ((files)); then\n";
  out += "    compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  out += "  else\n";
  out += "    COMPREPLY=($(compgen -W \"$subcommands $values\" -- \"$cur\"))\n";
  out += "  fi\n";
  out += "  return 0\n";
  out += "}\n\n";
  out += "complete -F " + fn + " " + sh_quote(program) + "\n";
}

void write_zsh(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  const std::string fn = "_" + identifier(program);
  out += "#compdef " + std::string(program) + "\n\n";
  out += "# zsh completion for " + std::string(program) + "\n\n";
  out += fn + "() {\n";
  out += "  local state=" + sh_quote(program) + " skip=0 npos=0 opt= i w cur=${words[CURRENT]}\n";
  out += "  local kind= delim=0 values= options= subcommands= files=0 rest=0\n";
  out += "  for ((i = 2; i < CURRENT; i++)); do\n";
  out += "    w=${words[i]}\n";
  out += "    if ((skip)); then skip=0; continue; fi\n";
  write_posix_rest(out);
  write_posix_walk(nodes, "    ", out);
  out += "  done\n";
  out += "  if ((!skip && !rest)) && [[ $cur == --*=* ]]; then\n";
  out += "    opt=${cur%%=*}; skip=1\n";
  out += "    compset -P '*='\n";
  out += "    cur=${cur#*=}\n";
  out += "  fi\n";
  out += "  if ((skip)); then\n";
  write_posix_value_kinds(nodes, "    ", out);
  out += "    case $kind in\n";
  out += "      path) _files ;;\n";
  out += "      values)\n";
  out += "        ((delim)) && compset -P '*,'\n";
  out += "        compadd -- ${=values} ;;\n";
  out += "    esac\n";
  out += "    return 0\n";
  out += "  fi\n";
  write_posix_words(nodes, "  ", out);
  out += "  ((rest)) && options= subcommands=\n";
  out += "  if [[ $cur == -* ]] && ((!rest)); then\n";
  out += "    compadd -- ${=options}\n";
  out += "  elif ((files)); then\n";
  out += "    _files\n";
  out += "  else\n";
  out += "    compadd -- ${=subcommands} ${=values}\n";
  out += "  fi\n";
  out += "  return 0\n";
  out += "}\n\n";
  out += "if [[ $funcstack[1] == " + fn + " ]]; then\n";
  out += "  " + fn + " \"$@\"\n";
  out += "else\n";
  out += "  compdef " + fn + " " + sh_quote(program) + "\n";
  out += "fi\n";
}

bool described(const CompletionOption& option) {
  return std::any_of(option.descriptions.begin(), option.descriptions.end(),
                     [](const std::string& text) { return !text.empty(); });
}

void write_fish(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  const std::string id = identifier(program);
  const std::string state_fn = "__fish_" + id + "_state";
  const std::string at_fn = "__fish_" + id + "_at";
  const std::string list_fn = "__fish_" + id + "_list";
  const std::string described_fn = "__fish_" + id + "_described";
  const std::string cmd = fish_quote(program);
  out += "# fish completion for " + std::string(program) + "\n\n";
  out += "# The command the words typed so far reach, and how many positional words it has.\n";
  out += "function " + state_fn + "\n";
  out += "    set -l state " + fish_quote(program) + "\n";
  out += "    set -l npos 0\n";
  out += "    set -l skip 0\n";
  out += "    set -l rest 0\n";
  out += "    for w in (commandline -opc)[2..-1]\n";
  out += "        if test $skip = 1\n";
  out += "            set skip 0\n";
  out += "            continue\n";
  out += "        end\n";
  out += "        # After \"--\" every word is a positional one, whatever it looks like.\n";
  out += "        if test $rest = 1\n";
  out += "            set npos (math $npos + 1)\n";
  out += "            continue\n";
  out += "        else if test \"$w\" = --\n";
  out += "            set rest 1\n";
  out += "            continue\n";
  out += "        end\n";
  out += "        switch $state\n";
  for (const auto& node : nodes) {
    out += "            case " + fish_quote(node.key) + "\n";
    out += "                switch $w\n";
    const auto takes = value_option_words(node);
    if (!takes.empty()) out += "                    case " + quoted_words(takes, fish_quote) + "\n                        set skip 1\n";
    for (const auto& sub : node.subcommands) {
      out += "                    case " + fish_quote(sub.word) + "\n";
      out += "                        set state " + fish_quote(sub.target) + "\n";
      out += "                        set npos 0\n";
    }
    out += "                    case '-*'\n";
    out += "                    case '*'\n";
    out += "                        set npos (math $npos + 1)\n";
    out += "                end\n";
  }
  out += "        end\n";
  out += "    end\n";
  out += "    echo $state $npos $rest\n";
  out += "end\n\n";
  out += "# True at the command STATE; with N, only for its positional word N (N+ for N and after).\n";
  out += "# Without N (options and subcommands), false after \"--\".\n";
  out += "function " + at_fn + "\n";
  out += "    set -l here (string split ' ' -- (" + state_fn + "))\n";
  out += "    test \"$here[1]\" = \"$argv[1]\"; or return 1\n";
  out += "    if not set -q argv[2]\n";
  out += "        test $here[3] = 0\n";
  out += "        return\n";
  out += "    end\n";
  out += "    if string match -q -- '*+' $argv[2]\n";
  out += "        test $here[2] -ge (string trim -r -c + -- $argv[2])\n";
  out += "    else\n";
  out += "        test $here[2] -eq $argv[2]\n";
  out += "    end\n";
  out += "end\n\n";
  out += "# Values of a comma-separated list: each one after what the current word already holds.\n";
  out += "function " + list_fn + "\n";
  out += "    set -l word (commandline -ct | string replace -r -- '^--[^=]*=' '')\n";
  out += "    set -l done ''\n";
  out += "    string match -q -- '*,*' $word; and set done (string match -r -- '^.*,' $word)\n";
  out += "    for value in $argv\n";
  out += "        echo $done$value\n";
  out += "    end\n";
  out += "end\n\n";
  out += "# Values with their own descriptions, given as pairs after 1 for a comma-separated list, else 0.\n";
  out += "function " + described_fn + "\n";
  out += "    set -l done ''\n";
  out += "    if test $argv[1] = 1\n";
  out += "        set -l word (commandline -ct | string replace -r -- '^--[^=]*=' '')\n";
  out += "        string match -q -- '*,*' $word; and set done (string match -r -- '^.*,' $word)\n";
  out += "    end\n";
  out += "    for i in (seq 2 2 (count $argv))\n";
  out += "        printf '%s\\t%s\\n' $done$argv[$i] $argv[(math $i + 1)]\n";
  out += "    end\n";
  out += "end\n\n";
  out += "complete -c " + cmd + " -f\n";
  for (const auto& node : nodes) {
    const std::string at = fish_quote(at_fn + " " + node.key);
    for (const auto& sub : node.subcommands) {
      if (!sub.offered) continue;
      out += "complete -c " + cmd + " -n " + at + " -a " + fish_quote(sub.word) + " -d " + fish_quote(sub.help) + "\n";
    }
    for (const auto& option : node.options) {
      std::string line = "complete -c " + cmd + " -n " + at;
      if (option.short_name != 0) line += " -s " + std::string(1, option.short_name);
      if (!option.long_name.empty()) line += " -l " + option.long_name;
      if (option.path) {
        line += " -r -F";
      } else if (option.takes_value) {
        line += " -x";
        if (described(option)) {
          // Each value with its own text; the option's help would otherwise stand beside every one.
          std::string call = "(" + described_fn + (option.delimited ? " 1" : " 0");
          for (std::size_t i = 0; i < option.values.size(); ++i) {
            call += " " + fish_quote(option.values[i]) + " " + fish_quote(option.descriptions[i]);
          }
          line += " -a " + fish_quote(call + ")");
        } else if (!option.values.empty()) {
          line += " -a " + (option.delimited ? fish_quote("(" + list_fn + " " + joined(option.values) + ")")
                                             : fish_quote(joined(option.values)));
        }
      }
      out += line + " -d " + fish_quote(option.help) + "\n";
    }
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
      const auto& positional = node.positionals[i];
      const std::string where = fish_quote(at_fn + " " + node.key + " " + std::to_string(i) + (positional.repeats ? "+" : ""));
      if (positional.path) {
        out += "complete -c " + cmd + " -n " + where + " -F\n";
      } else if (!positional.values.empty()) {
        out += "complete -c " + cmd + " -n " + where + " -a " + fish_quote(joined(positional.values)) + "\n";
      }
      if (positional.repeats) break;
    }
  }
}

std::string elvish_list(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const auto& word : words) quoted.push_back(doubled_quote(word));
  return "[" + joined(quoted) + "]";
}

void write_elvish(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  out += "# elvish completion for " + std::string(program) + "\n\n";
  out += "use str\n\n";
  out += "set edit:completion:arg-completer[" + doubled_quote(program) + "] = {|@words|\n";
  // subcommand word -> command, per command
  out += "  var subcommands = [\n";
  for (const auto& node : nodes) {
    std::string entries;
    for (const auto& sub : node.subcommands) entries += " &" + doubled_quote(sub.word) + "=" + doubled_quote(sub.target);
    out += "    &" + doubled_quote(node.key) + "=[" + (entries.empty() ? "&" : entries.substr(1)) + "]\n";
  }
  out += "  ]\n";
  out += "  var offered = [\n";
  for (const auto& node : nodes) {
    out += "    &" + doubled_quote(node.key) + "=[";
    for (const auto& sub : node.subcommands) {
      if (sub.offered) out += "[" + doubled_quote(sub.word) + " " + doubled_quote(sub.help) + "] ";
    }
    out += "]\n";
  }
  out += "  ]\n";
  out += "  var options = [\n";
  for (const auto& node : nodes) {
    out += "    &" + doubled_quote(node.key) + "=[";
    for (const auto& option : node.options) {
      for (const auto& word : option_words(option)) out += "[" + doubled_quote(word) + " " + doubled_quote(option.help) + "] ";
    }
    out += "]\n";
  }
  out += "  ]\n";
  // option word -> [kind delimited values], per command
  out += "  var takes = [\n";
  for (const auto& node : nodes) {
    std::string entries;
    for (const auto& option : node.options) {
      if (!option.takes_value) continue;
      const std::string kind = option.path ? "path" : option.values.empty() ? "text" : "values";
      for (const auto& word : option_words(option)) {
        entries += " &" + doubled_quote(word) + "=[&kind=" + kind + " &delim=$" + (option.delimited ? "true" : "false") +
                   " &values=" + elvish_list(option.values) + "]";
      }
    }
    out += "    &" + doubled_quote(node.key) + "=[" + (entries.empty() ? "&" : entries.substr(1)) + "]\n";
  }
  out += "  ]\n";
  out += "  var positionals = [\n";
  for (const auto& node : nodes) {
    out += "    &" + doubled_quote(node.key) + "=[";
    for (const auto& positional : node.positionals) {
      out += "[&path=$" + std::string(positional.path ? "true" : "false") + " &repeats=$" +
             (positional.repeats ? "true" : "false") + " &values=" + elvish_list(positional.values) + "] ";
    }
    out += "]\n";
  }
  out += "  ]\n";
  out += "  var state = " + doubled_quote(program) + "\n";
  out += R"(  var skip = $false
  var rest = $false
  var opt = ''
  var npos = 0
  var last = (- (count $words) 1)
  for w $words[1..$last] {
    if $skip {
      set skip = $false
      continue
    }
    # After "--" every word is a positional one, whatever it looks like.
    if $rest {
      set npos = (+ $npos 1)
      continue
    }
    if (eq $w '--') {
      set rest = $true
    } elif (has-key $takes[$state] $w) {
      set skip = $true
      set opt = $w
    } elif (str:has-prefix $w -) {
    } elif (has-key $subcommands[$state] $w) {
      set state = $subcommands[$state][$w]
      set npos = 0
    } else {
      set npos = (+ $npos 1)
    }
  }
  var cur = $words[-1]
  var pre = ''
  if (and (not $skip) (not $rest) (str:has-prefix $cur --) (str:contains $cur '=')) {
    var i = (str:index $cur '=')
    set opt = $cur[..$i]
    set pre = $cur[..(+ $i 1)]
    set cur = $cur[(+ $i 1)..]
    set skip = (has-key $takes[$state] $opt)
  }
  if $skip {
    var spec = $takes[$state][$opt]
    if (eq $spec[kind] path) {
      edit:complete-filename $cur
    } elif (eq $spec[kind] values) {
      if (and $spec[delim] (str:contains $cur ',')) {
        set pre = $pre$cur[..(+ (str:last-index $cur ',') 1)]
      }
      for value $spec[values] { put $pre$value }
    }
  } elif (and (not $rest) (str:has-prefix $cur -)) {
    for option $options[$state] { edit:complex-candidate $option[0] &display=$option[0]' ('$option[1]')' }
  } else {
    if (not $rest) {
      for sub $offered[$state] { edit:complex-candidate $sub[0] &display=$sub[0]' ('$sub[1]')' }
    }
    var index = 0
    var found = $false
    for positional $positionals[$state] {
      if (and (not $found) (or (== $index $npos) (and $positional[repeats] (< $index $npos)))) {
        set found = $true
        if $positional[path] {
          edit:complete-filename $cur
        } else {
          for value $positional[values] { put $value }
        }
      }
      set index = (+ $index 1)
    }
  }
}
)";
}

std::string ps_array(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const auto& word : words) quoted.push_back(doubled_quote(word));
  return "@(" + joined(quoted, ", ") + ")";
}

void write_powershell(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  out += "# PowerShell completion for " + std::string(program) + "\n\n";
  out += "using namespace System.Management.Automation\n";
  out += "using namespace System.Management.Automation.Language\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(program) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $subcommands = @{\n";
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @{";
    for (const auto& sub : node.subcommands) out += " " + doubled_quote(sub.word) + " = " + doubled_quote(sub.target) + ";";
    out += " }\n";
  }
  out += "    }\n";
  out += "    $offered = @{\n";
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @(";
    bool first = true;
    for (const auto& sub : node.subcommands) {
      if (!sub.offered) continue;
      out += std::string(first ? "" : ", ") + "@(" + doubled_quote(sub.word) + ", " + doubled_quote(sub.help) + ")";
      first = false;
    }
    out += ")\n";
  }
  out += "    }\n";
  out += "    $options = @{\n";
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @(";
    bool first = true;
    for (const auto& option : node.options) {
      for (const auto& word : option_words(option)) {
        out += std::string(first ? "" : ", ") + "@(" + doubled_quote(word) + ", " + doubled_quote(option.help) + ")";
        first = false;
      }
    }
    out += ")\n";
  }
  out += "    }\n";
  out += "    $takes = @{\n";
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @{";
    for (const auto& option : node.options) {
      if (!option.takes_value) continue;
      const std::string kind = option.path ? "path" : option.values.empty() ? "text" : "values";
      for (const auto& word : option_words(option)) {
        out += " " + doubled_quote(word) + " = @{ Kind = '" + kind + "'; Delimited = $" +
               (option.delimited ? "true" : "false") + "; Values = " + ps_array(option.values) + " };";
      }
    }
    out += " }\n";
  }
  out += "    }\n";
  out += "    $positionals = @{\n";
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @(";
    bool first = true;
    for (const auto& positional : node.positionals) {
      out += std::string(first ? "" : ", ") + "@{ Path = $" + (positional.path ? "true" : "false") + "; Repeats = $" +
             (positional.repeats ? "true" : "false") + "; Values = " + ps_array(positional.values) + " }";
      first = false;
    }
    out += ")\n";
  }
  out += "    }\n\n";
  out += "    $state = " + doubled_quote(program) + "\n";
  out += R"(    $skip = $false
    $rest = $false
    $opt = ''
    $npos = 0
    $elements = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition -or ($_.Extent.EndOffset -eq $cursorPosition -and $wordToComplete -eq '') })
    foreach ($element in $elements) {
        $w = $element.ToString()
        if ($skip) { $skip = $false; continue }
        # After "--" every word is a positional one, whatever it looks like.
        if ($rest) { $npos++; continue }
        if ($w -eq '--') {
            $rest = $true
        } elseif ($takes[$state].ContainsKey($w)) {
            $skip = $true
            $opt = $w
        } elseif ($w.StartsWith('-')) {
        } elseif ($subcommands[$state].ContainsKey($w)) {
            $state = $subcommands[$state][$w]
            $npos = 0
        } else {
            $npos++
        }
    }
    $cur = $wordToComplete
    $pre = ''
    if (-not $skip -and -not $rest -and $cur.StartsWith('--') -and $cur.Contains('=')) {
        $i = $cur.IndexOf('=')
        $opt = $cur.Substring(0, $i)
        $pre = $cur.Substring(0, $i + 1)
        $cur = $cur.Substring($i + 1)
        $skip = $takes[$state].ContainsKey($opt)
    }
    $results = [System.Collections.Generic.List[CompletionResult]]::new()
    if ($skip) {
        $spec = $takes[$state][$opt]
        if ($spec.Kind -eq 'path') { return }
        if ($spec.Delimited -and $cur.Contains(',')) {
            $pre += $cur.Substring(0, $cur.LastIndexOf(',') + 1)
            $cur = $cur.Substring($cur.LastIndexOf(',') + 1)
        }
        foreach ($value in $spec.Values) {
            if ($value.StartsWith($cur)) {
                $results.Add([CompletionResult]::new($pre + $value, $value, [CompletionResultType]::ParameterValue, $value))
            }
        }
        return $results
    }
    if (-not $rest -and $cur.StartsWith('-')) {
        foreach ($option in $options[$state]) {
            if ($option[0].StartsWith($cur)) {
                $results.Add([CompletionResult]::new($option[0], $option[0], [CompletionResultType]::ParameterName, $option[1]))
            }
        }
        return $results
    }
    foreach ($sub in $offered[$state]) {
        if (-not $rest -and $sub[0].StartsWith($cur)) {
            $results.Add([CompletionResult]::new($sub[0], $sub[0], [CompletionResultType]::ParameterValue, $sub[1]))
        }
    }
    $index = 0
    foreach ($positional in $positionals[$state]) {
        if ($index -eq $npos -or ($positional.Repeats -and $index -lt $npos)) {
            foreach ($value in $positional.Values) {
                if ($value.StartsWith($cur)) {
                    $results.Add([CompletionResult]::new($value, $value, [CompletionResultType]::ParameterValue, $value))
                }
            }
            break
        }
        $index++
    }
    return $results
}
)";
}

}  // namespace

std::vector<CompletionNode> completion_nodes(const CommandDef& root, std::string_view program) {
  std::vector<CompletionNode> out;
  collect(root, std::string(program), {}, true, out);
  return out;
}

void write_completion_script(Shell shell, const CommandDef& root, std::string_view program, std::string& out) {
  const auto nodes = completion_nodes(root, program);
  switch (shell) {
    case Shell::Bash: return write_bash(nodes, program, out);
    case Shell::Elvish: return write_elvish(nodes, program, out);
    case Shell::Fish: return write_fish(nodes, program, out);
    case Shell::Powershell: return write_powershell(nodes, program, out);
    case Shell::Zsh: return write_zsh(nodes, program, out);
  }
}

}  // namespace quorvane::cli
