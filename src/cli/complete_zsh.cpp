/*
 * Writes a zsh completion function for the program and the lines that hook it into compsys. The
 * function walks $words up to the cursor using walker lines written by the complete_posix helpers.
 * It then settles the node and any pending option value. Finally it offers files, a value set,
 * option names, or subcommands and positional values through compadd.
 */
#include "cli/complete_zsh.h"

#include "cli/complete_posix.h"

namespace quorvane::cli {

void write_zsh_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  const std::string fn = "_" + shell_identifier(program);
  out += "#compdef " + std::string(program) + "\n\n";
  out += "# zsh completion for " + std::string(program) + "\n\n";
  out += fn + "() {\n";
  out += "  local state=" + sh_quote(program) + " skip=0 npos=0 opt= i w cur=${words[CURRENT]}\n";
  out += "  local kind= delim=0 values= options= subcommands= files=0 rest=0\n";
  // $words[1] is the command itself and $words[CURRENT] is the word being completed, so only the
  // words between them are walked.
  out += "  for ((i = 2; i < CURRENT; i++)); do\n";
  out += "    w=${words[i]}\n";
  out += "    if ((skip)); then\n";
  out += "      skip=0\n";
  out += "      # A \"--\" where a value is due is none: the parser ends the options there.\n";
  out += "      [[ $w == -- ]] && rest=1\n";
  out += "      continue\n";
  out += "    fi\n";
  write_posix_rest(out);
  write_posix_walk(nodes, "    ", out);
  out += "  done\n";
  out += "  if ((!skip && !rest)) && [[ $cur == --*=* ]]; then\n";
  out += "    opt=${cur%%=*}; skip=1\n";
  // compset -P moves everything up to the '=' into the ignored prefix, so 'json' is matched and
  // inserted after '--format='.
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
  // After '--' no option or subcommand applies, so only positional values or files remain.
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
  // The function is run directly when zsh autoloads it as the function named by #compdef; when the
  // file is sourced instead, it is registered with compdef.
  out += "if [[ $funcstack[1] == " + fn + " ]]; then\n";
  out += "  " + fn + " \"$@\"\n";
  out += "else\n";
  out += "  compdef " + fn + " " + sh_quote(program) + "\n";
  out += "fi\n";
}

}  // namespace quorvane::cli
