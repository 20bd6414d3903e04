/*
 * Emits a fish completion script built around one state function. This function re-walks the
 * tokens before the cursor on every call and prints the command reached, its positional count and
 * whether "--" was seen. A second function tests that output against a command key and an optional
 * positional index. Each subcommand, option and positional gets its own `complete` line, guarded
 * by that test. Two list helpers prefix candidates with the part of a comma-separated value
 * already typed.
 */
#include "cli/complete_fish.h"

#include <algorithm>

#include "core/text.h"

namespace quorvane::cli {

namespace {

// Single-quoted for fish, whose quotes take \' and \\ as escapes.
std::string fish_quote(std::string_view text) {
  // Example: it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Sets `done` to what the current word already holds of a comma-separated list, up to its last
// comma and without a leading "--name=": the values offered go after it. With `declare`, `done` is
// declared between the two lines, for a function that has not declared it yet.
void write_list_done(std::string_view indent, bool declare, std::string& out) {
  (out += indent) += "set -l word (commandline -ct | string replace -r -- '^--[^=]*=' '')\n";
  // `done` is declared only when asked. The described helper declares it itself before its
  // if-block, so the variable exists and stays empty when the list flag is 0.
  if (declare) (out += indent) += "set -l done ''\n";
  (out += indent) += "string match -q -- '*,*' $word; and set done (string match -r -- '^.*,' $word)\n";
}

// Whether any value has a text of its own.
bool described(const CompletionOption& option) {
  // An option whose descriptions are all empty is completed from its plain value list instead.
  return std::any_of(option.descriptions.begin(), option.descriptions.end(),
                     [](const std::string& text) { return !text.empty(); });
}

}  // namespace

void write_fish_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  const std::string id = shell_identifier(program);
  // Each helper name carries the program's identifier, which keeps the helpers of different
  // programs apart among fish's global functions.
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
  // `commandline -opc` lists the tokens before the cursor, and [2..-1] drops the program name. An
  // inline "--opt=value" token falls under '-*' and consumes no following token.
  out += "    for w in (commandline -opc)[2..-1]\n";
  out += "        if test $skip = 1\n";
  out += "            set skip 0\n";
  out += "            # A \"--\" where a value is due is none: the parser ends the options there.\n";
  out += "            test \"$w\" = --; and set rest 1\n";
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
    if (!takes.empty())
      out += "                    case " + quoted_words(takes, fish_quote) + "\n                        set skip 1\n";
    for (const auto& sub : node.subcommands) {
      out += "                    case " + fish_quote(sub.word) + "\n";
      out += "                        set state " + fish_quote(sub.target) + "\n";
      out += "                        set npos 0\n";
    }
    // A fish switch takes the first matching case, so the option and subcommand cases above win.
    // Remaining options match '-*' and change nothing.
    out += "                    case '-*'\n";
    out += "                    case '*'\n";
    out += "                        set npos (math $npos + 1)\n";
    out += "                end\n";
  }
  out += "        end\n";
  out += "    end\n";
  // Printed as one line "STATE NPOS REST", which the at function splits on spaces.
  out += "    echo $state $npos $rest\n";
  out += "end\n\n";
  out += "# True at the command STATE; with N, only for its positional word N (N+ for N and after).\n";
  out += "# Without N (options and subcommands), false after \"--\".\n";
  out += "function " + at_fn + "\n";
  // Example: if the walk printed state K with npos 1 and rest 0, then "K 1" and "K 0+" hold and "K
  // 0" does not. The bare "K" holds because rest is 0.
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
  write_list_done("    ", true, out);
  out += "    for value in $argv\n";
  out += "        echo $done$value\n";
  out += "    end\n";
  out += "end\n\n";
  out += "# Values with their own descriptions, given as pairs after 1 for a comma-separated list, else 0.\n";
  out += "function " + described_fn + "\n";
  out += "    set -l done ''\n";
  out += "    if test $argv[1] = 1\n";
  write_list_done("        ", false, out);
  out += "    end\n";
  // `seq 2 2` visits positions 2, 4, …, each holding a value that is followed by its description.
  // The tab between them is how fish separates a candidate from its description.
  out += "    for i in (seq 2 2 (count $argv))\n";
  out += "        printf '%s\\t%s\\n' $done$argv[$i] $argv[(math $i + 1)]\n";
  out += "    end\n";
  out += "end\n\n";
  // -f turns off fish's default file completion for the command; only the -F lines below bring
  // files back.
  out += "complete -c " + cmd + " -f\n";
  for (const auto& node : nodes) {
    const std::string at = fish_quote(at_fn + " " + node.key);
    for (const auto& sub : node.subcommands) {
      if (!sub.offered) continue;
      out += "complete -c " + cmd + " -n " + at + " -a " + fish_quote(sub.word) + " -d " + fish_quote(sub.help) + "\n";
    }
    for (const auto& option : node.options) {
      std::string line = "complete -c " + cmd + " -n " + at;
      // A short_name of 0 means the option has no short form.
      if (option.short_name != 0) line += " -s " + std::string(1, option.short_name);
      if (!option.long_name.empty()) line += " -l " + option.long_name;
      if (option.path) {
        // -r -F requires a value and completes files, while -x requires a value with files off.
        line += " -r -F";
      } else if (option.takes_value) {
        line += " -x";
        if (described(option)) {
          // Each value with its own text; the option's help would otherwise stand beside every one.
          std::string call = "(" + described_fn + (option.delimited ? " 1" : " 0");
          for (std::size_t i = 0; i < option.values.size(); ++i) {
            call += " " + fish_quote(option.values[i]) + " " + fish_quote(option.descriptions[i]);
          }
          // The call is quoted once more, so the whole "(…)" is a single -a argument whose
          // substitution fish runs when completing.
          line += " -a " + fish_quote(call + ")");
        } else if (!option.values.empty()) {
          line += " -a " + (option.delimited
                                ? fish_quote("(" + list_fn + " " + core::join_strings(option.values, " ") + ")")
                                : fish_quote(core::join_strings(option.values, " ")));
        }
      }
      out += line + " -d " + fish_quote(option.help) + "\n";
    }
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
      const auto& positional = node.positionals[i];
      const std::string where =
          fish_quote(at_fn + " " + node.key + " " + std::to_string(i) + (positional.repeats ? "+" : ""));
      if (positional.path) {
        out += "complete -c " + cmd + " -n " + where + " -F\n";
      } else if (!positional.values.empty()) {
        out += "complete -c " + cmd + " -n " + where + " -a " + fish_quote(core::join_strings(positional.values, " ")) +
               "\n";
      }
      if (positional.repeats) break;
    }
  }
}

}  // namespace quorvane::cli
