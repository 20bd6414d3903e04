/*
 * Writes a PowerShell script that registers one native argument completer for the program. The
 * flattened completion nodes become five hashtables keyed by node key: subcommand words to target
 * keys, offered subcommands with their help, option words with their help, value-taking options
 * with their value kind, and positional slots. When completion runs, the embedded script walks the
 * syntax-tree elements before the cursor and switches to another key each time it meets a
 * subcommand. It then offers option values, option names, or subcommands and positional values for
 * the node it reached. The hashtable entries quote names, help and values with doubled_quote.
 */
#include "cli/complete_powershell.h"

namespace quorvane::cli {

namespace {

// Renders a PowerShell array literal, e.g. {"json", "csv"} becomes @('json', 'csv').
std::string ps_array(const std::vector<std::string>& words) {
  return "@(" + quoted_words(words, doubled_quote, ", ") + ")";
}

}  // namespace

void write_powershell_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  out += "# PowerShell completion for " + std::string(program) + "\n\n";
  out += "using namespace System.Management.Automation\n";
  out += "using namespace System.Management.Automation.Language\n\n";
  // -Native attaches the completer to an external command; PowerShell calls the block with the
  // word under the cursor, the whole command's syntax tree and the cursor offset.
  out += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(program) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $subcommands = @{\n";
  // The walker starts with $state set to the program name, which is the root node's key, and
  // follows these maps word by word, e.g. an entry 'cache' = 'prog__cache' moves it to that
  // child's tables.
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @{";
    for (const auto& sub : node.subcommands)
      out += " " + doubled_quote(sub.word) + " = " + doubled_quote(sub.target) + ";";
    out += " }\n";
  }
  out += "    }\n";
  out += "    $offered = @{\n";
  for (const auto& node : nodes) {
    out += "        " + doubled_quote(node.key) + " = @(";
    bool first = true;
    for (const auto& sub : node.subcommands) {
      // Hidden subcommand words stay in $subcommands so the walk still follows them, but they are
      // left out here so they are never offered.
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
      // An option with both names gives two entries sharing one help text, '--long' first, then
      // '-s'.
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
      // path wins over a value set; a value option without possible values is 'text', whose empty
      // Values array yields no candidates.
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
      // Slots keep their declared order, and the walker picks one by $npos, the positional words
      // counted since the last subcommand: slots [A, B repeating] with $npos 3 pick B, because A's
      // index 0 is not 3 and B repeats with 1 < 3.
      out += std::string(first ? "" : ", ") + "@{ Path = $" + (positional.path ? "true" : "false") + "; Repeats = $" +
             (positional.repeats ? "true" : "false") + "; Values = " + ps_array(positional.values) + " }";
      first = false;
    }
    out += ")\n";
  }
  out += "    }\n\n";
  out += "    $state = " + doubled_quote(program) + "\n";
  // Walk: a word after a value-taking option is skipped as its value, '--' ends the options, other
  // dash words are ignored, a known subcommand switches $state and resets $npos, and anything else
  // counts as positional. Then a '--opt=val' under the cursor is split, so '--format=js' gives
  // $pre '--format=' and candidates like '--format=json'; a delimited value 'a,b' is completed
  // only after its last comma.
  out += R"(    $skip = $false
    $rest = $false
    $opt = ''
    $npos = 0
    $elements = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition -or ($_.Extent.EndOffset -eq $cursorPosition -and $wordToComplete -eq '') })
    foreach ($element in $elements) {
        $w = $element.ToString()
        if ($skip) {
            $skip = $false
            # A "--" where a value is due is none: the parser ends the options there.
            if ($w -eq '--') { $rest = $true }
            continue
        }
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

}  // namespace quorvane::cli
