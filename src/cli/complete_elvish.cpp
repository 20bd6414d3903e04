/*
 * Emits an elvish arg-completer closure in two parts. The first holds the command tree as map
 * literals keyed by command key: subcommand targets, offered subcommands, option words with help,
 * value specs and positionals. The second is a fixed script that walks the typed words through
 * those maps. The walk ends with a state, a positional count and an optional pending option. The
 * closure then offers values, options, or subcommands and the positional that count selects.
 */
#include "cli/complete_elvish.h"

namespace quorvane::cli {

namespace {

// Renders `words` as an elvish list literal; an empty vector gives "[]".
std::string elvish_list(const std::vector<std::string>& words) {
  return "[" + quoted_words(words, doubled_quote, " ") + "]";
}

}  // namespace

void write_elvish_completion(const std::vector<CompletionNode>& nodes, std::string_view program, std::string& out) {
  out += "# elvish completion for " + std::string(program) + "\n\n";
  out += "use str\n\n";
  out += "set edit:completion:arg-completer[" + doubled_quote(program) + "] = {|@words|\n";
  // subcommand word -> command, per command
  out += "  var subcommands = [\n";
  for (const auto& node : nodes) {
    std::string entries;
    for (const auto& sub : node.subcommands)
      entries += " &" + doubled_quote(sub.word) + "=" + doubled_quote(sub.target);
    // Each entry starts with a space, which substr(1) drops. An empty set is written "[&]",
    // because in elvish "[]" is an empty list, not a map, and has-key on it would not behave as on
    // a map.
    out += "    &" + doubled_quote(node.key) + "=[" + (entries.empty() ? "&" : entries.substr(1)) + "]\n";
  }
  out += "  ]\n";
  // Only offered subcommands get a [word help] pair here, while the map above keeps every
  // subcommand, so the walk still follows hidden ones to their state.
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
      // Each spelling from option_words becomes its own candidate, each carrying the option's
      // help.
      for (const auto& word : option_words(option))
        out += "[" + doubled_quote(word) + " " + doubled_quote(option.help) + "] ";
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
      // "text" names a free value, for which the script offers nothing.
      const std::string kind = option.path ? "path" : option.values.empty() ? "text" : "values";
      for (const auto& word : option_words(option)) {
        entries += " &" + doubled_quote(word) + "=[&kind=" + kind + " &delim=$" +
                   (option.delimited ? "true" : "false") + " &values=" + elvish_list(option.values) + "]";
      }
    }
    out += "    &" + doubled_quote(node.key) + "=[" + (entries.empty() ? "&" : entries.substr(1)) + "]\n";
  }
  out += "  ]\n";
  out += "  var positionals = [\n";
  for (const auto& node : nodes) {
    out += "    &" + doubled_quote(node.key) + "=[";
    for (const auto& positional : node.positionals) {
      // Positionals are kept in order; the script selects the one whose index equals npos, or a
      // repeating one with a lower index.
      out += "[&path=$" + std::string(positional.path ? "true" : "false") + " &repeats=$" +
             (positional.repeats ? "true" : "false") + " &values=" + elvish_list(positional.values) + "] ";
    }
    out += "]\n";
  }
  out += "  ]\n";
  out += "  var state = " + doubled_quote(program) + "\n";
  // The walk covers words[1..last], skipping the program name and the word under the cursor, which
  // is handled after the loop. An inline "--opt=value" only opens value completion when the takes
  // map at that state has the option, so an unknown option offers nothing.
  out += R"(  var skip = $false
  var rest = $false
  var opt = ''
  var npos = 0
  var last = (- (count $words) 1)
  for w $words[1..$last] {
    if $skip {
      set skip = $false
      # A "--" where a value is due is none: the parser ends the options there.
      if (eq $w '--') {
        set rest = $true
      }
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

}  // namespace quorvane::cli
