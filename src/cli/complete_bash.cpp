/*
 * Emits one bash function that replays the words before the cursor through the shared POSIX
 * walker, which tracks the current command, the positional count and whether an option value is
 * due. It then fills COMPREPLY through compgen from that state, and a `complete -F` line binds the
 * function to the program. Every fact about commands and values is written into the script from
 * `nodes`.
 */
#include "cli/complete_bash.h"

#include "cli/complete_posix.h"

namespace quorvane::cli {

void write_bash_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  const std::string fn = "_" + shell_identifier(program);
  out += "# bash completion for " + std::string(program) + "\n\n";
  out += fn + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} state=" + sh_quote(program) + " skip=0 npos=0 opt= pre= i w\n";
  out += "  local kind= delim=0 values= options= subcommands= files=0 rest=0\n";
  out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  out += "    w=${COMP_WORDS[i]}\n";
  out += "    if ((skip)); then\n";
  out += "      # With '=' among the word breaks, \"--opt=value\" arrives as three words; after the '=' even\n";
  out += "      # \"--\" is the value. A \"--\" of its own is none: the parser ends the options there.\n";
  out += "      case $skip:$w in\n";
  out += "        *:=) skip=2 ;;\n";
  out += "        1:--) skip=0 rest=1 ;;\n";
  out += "        *) skip=0 ;;\n";
  out += "      esac\n";
  out += "      continue\n";
  out += "    fi\n";
  write_posix_rest(out);
  write_posix_walk(nodes, "    ", out);
  out += "  done\n";
  // With '=' among the word breaks, a cursor right after "--opt=" makes the current word a lone
  // "="; the option before it has already set skip, so the value typed so far is empty.
  out += "  [[ $cur == = ]] && cur=\n";
  // Without '=' as a word break, "--color=al" stays one word: it splits into opt "--color", the
  // prefix "--color=" that compgen -P puts back, and the partial value "al".
  out += "  if ((!skip && !rest)) && [[ $cur == --*=* ]]; then\n";
  out += "    opt=${cur%%=*}; pre=$opt=; cur=${cur#*=}; skip=1\n";
  out += "  fi\n";
  out += "  if ((skip)); then\n";
  write_posix_value_kinds(nodes, "    ", out);
  out += "    case $kind in\n";
  out += "      path) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
  out += "      values)\n";
  // For a delimited list, "a,b,c" moves "a,b," into the prefix and completes only "c".
  out += "        if ((delim)) && [[ $cur == *,* ]]; then pre=$pre${cur%,*},; cur=${cur##*,}; fi\n";
  out += "        COMPREPLY=($(compgen -P \"$pre\" -W \"$values\" -- \"$cur\")) ;;\n";
  out += "      *) COMPREPLY=() ;;\n";
  out += "    esac\n";
  out += "    return 0\n";
  out += "  fi\n";
  write_posix_words(nodes, "  ", out);
  // After "--" only positional candidates remain.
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

}  // namespace quorvane::cli
