/*
 * A small command-line parser that reads the tokens once. Parser keeps a stack of Levels, one per
 * subcommand entered, each holding its own matches and occurrence counts. Long options, short
 * clusters and plain words each go to their own handler. Options resolve against the current
 * command first, then against global options of enclosing levels, and each value is split, checked
 * and stored on the level that defines it. When the tokens run out, finish fills in flags, counts,
 * environment values and defaults and checks required arguments, and the levels are folded into
 * nested ArgMatches. Help, version and every error leave as a ParseError. Callers read results
 * through ArgMatches' take methods, which remove what they return.
 */
#include "cli/argparse.h"

#include <algorithm>
#include <cstdlib>

#include "cli/help_render.h"
#include "cli/suggest.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::cli {

namespace {

// How errors name an argument: '--color <WHEN>', '--quiet', '<QUERY>...'.
std::string arg_display(const ArgDef& arg) {
  // A positional is shown by its placeholder, with "..." added when it repeats. An option is shown
  // by its long name, or by "-" plus its letter when it has no long name, followed by its
  // placeholder if it takes a value.
  if (arg.positional()) {
    std::string name = value_placeholder(arg);
    if (arg.action == ArgAction::Append) name += "...";
    return name;
  }
  std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
  if (arg.takes_value()) out += " " + value_placeholder(arg);
  return out;
}

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Hidden possible values are left out of the list.
std::string possible_values_line(const ArgDef& arg) {
  std::vector<std::string> names;
  for (const auto& name : visible_values(arg)) names.push_back(styled(help_style::valid, name));
  return "  [possible values: " + core::join_strings(names, ", ") + "]";
}

// Returns the reason for rejecting the text, or nullopt when it passes. Empty text is tested
// before the "+" check, so "" and "+" give different messages. With bits 8 the limit is 255, so
// "256" fails the overflow guard as too large before the range check is reached. With minimum 1
// and maximum 10, "12" gives "12 is not in 1..=10".
std::optional<std::string> check_unsigned(const ArgDef& arg, std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (text.empty()) return "cannot parse integer from empty string";
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return "invalid digit found in string";
  }
  // Shifting a 64-bit value by 64 is undefined, hence the separate case for 64 bits or more.
  std::uint64_t limit = arg.bits >= 64 ? UINT64_MAX : (std::uint64_t{1} << arg.bits) - 1;
  std::uint64_t value = 0;
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return "number too large to fit in target type";
    value = value * 10 + digit;
  }
  std::uint64_t low = arg.minimum.value_or(0);
  std::uint64_t high = arg.maximum.value_or(limit);
  if (value < low || value > high) {
    return std::to_string(value) + " is not in " + std::to_string(low) + "..=" + std::to_string(high);
  }
  return std::nullopt;
}

// Short-only options and hidden options are skipped; the names serve as suggestion candidates.
std::vector<std::string> long_names(const std::vector<const ArgDef*>& args) {
  std::vector<std::string> names;
  for (const auto* arg : args) {
    if (!arg->long_name.empty() && !arg->hidden) names.push_back(arg->long_name);
  }
  return names;
}

// --- the parse --------------------------------------------------------------------------------

struct Level {
  // Points into the CommandDef tree, which must outlive the parse.
  const CommandDef* command;
  ArgMatches matches;
  std::map<std::string, int> occurrences;  // ids given on the command line, in this level's matches
  // Index of the first positional that may still take a word; word advances it lazily, skipping
  // Set positionals that are already filled.
  std::size_t positional_index = 0;
  // Once a word has gone to a positional at this level, later words are never tried as subcommand
  // names.
  bool positional_started = false;
};

// Single use: run moves the matches out of levels_. levels_[0] is always the root, and entering a
// subcommand pushes a level.
class Parser {
 public:
  Parser(const CommandDef& root, const ParseOptions& options) : options_(options) {
    // A lookup given in the options replaces the process environment.
    env_ = options.env ? options.env : process_env();
    levels_.push_back(Level{&root, {}, {}, 0, false});
  }

  // Every argument is checked for UTF-8 before any token is read, so an invalid argument anywhere
  // is reported ahead of every other error.
  ParseResult run(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
      if (!core::is_valid_utf8(arg))
        return failure(ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments");
    }
    bool only_words = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& token = args[i];
      std::optional<ParseError> error;
      if (!only_words && token == "--") {
        only_words = true;
        continue;
      }
      if (!only_words && token.starts_with("--")) {
        error = long_option(args, i);
      } else if (!only_words && token.size() > 1 && token[0] == '-') {
        error = short_cluster(args, i);
      } else {
        error = word(token, only_words);
      }
      if (error) return ParseResult{std::nullopt, std::move(error)};
    }
    if (auto error = finish()) return ParseResult{std::nullopt, std::move(error)};

    // Fold the levels into one tree of matches.
    ArgMatches result = std::move(levels_.back().matches);
    // Folds from the second-to-last level up to the root, attaching each child's matches under its
    // command name. With levels root and "search", the search matches become
    // root.set_subcommand("search", ...). The unsigned "level-- > 0" stops after level 0 without
    // wrapping.
    for (std::size_t level = levels_.size() - 1; level-- > 0;) {
      ArgMatches parent = std::move(levels_[level].matches);
      parent.set_subcommand(levels_[level + 1].command->name, std::move(result));
      result = std::move(parent);
    }
    return ParseResult{std::move(result), std::nullopt};
  }

 private:
  // Names of the entered subcommands, excluding the root, for rendering usage and help.
  std::vector<std::string> path() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < levels_.size(); ++i) names.push_back(levels_[i].command->name);
    return names;
  }

  ParseError error(ErrorKind kind, std::string message) const {
    ParseError out;
    out.kind = kind;
    out.message = std::move(message);
    out.usage = render_usage(*levels_.front().command, path(), options_.bin_name);
    return out;
  }

  ParseResult failure(ErrorKind kind, std::string message) const {
    return ParseResult{std::nullopt, error(kind, std::move(message))};
  }

  // Help is carried in text, not in message; render_error prints it as it stands.
  ParseError display(ErrorKind kind, HelpKind help) const {
    ParseError out;
    out.kind = kind;
    out.text = render_help(*levels_.front().command, path(), help, options_.bin_name, options_.help_width);
    return out;
  }

  ParseError version() const {
    ParseError out;
    out.kind = ErrorKind::DisplayVersion;
    out.text = options_.bin_name + " " + levels_.front().command->version + "\n";
    return out;
  }

  // The argument and the level whose matches receive it.
  struct Found {
    const ArgDef* arg = nullptr;
    std::size_t level = 0;
  };

  // Looks at the current level's options first, then at global options of enclosing levels,
  // nearest first; positionals never match. A local option therefore shadows a global one of the
  // same name. The level returned is where the value is stored, which may be an enclosing one.
  template <class Pred>
  Found find(Pred pred) const {
    std::size_t current = levels_.size() - 1;
    for (const auto& arg : levels_[current].command->args) {
      if (!arg.positional() && pred(arg)) return {&arg, current};
    }
    for (std::size_t level = current; level-- > 0;) {
      for (const auto& arg : levels_[level].command->args) {
        if (arg.global && !arg.positional() && pred(arg)) return {&arg, level};
      }
    }
    return {};
  }

  // The current command's options plus the globals it inherits, as candidates for suggestions.
  std::vector<const ArgDef*> accepted_options() const {
    std::vector<const ArgDef*> out;
    for (const auto& arg : levels_.back().command->args) {
      if (!arg.positional()) out.push_back(&arg);
    }
    std::vector<const CommandDef*> chain;
    for (const auto& level : levels_) chain.push_back(level.command);
    for (const auto* arg : inherited_globals(chain)) out.push_back(arg);
    return out;
  }

  bool at_root() const { return levels_.size() == 1; }
  bool has_positionals() const {
    return std::any_of(levels_.back().command->args.begin(), levels_.back().command->args.end(),
                       [](const ArgDef& arg) { return arg.positional(); });
  }

  // For a long form, the text between "--" and any "=" is compared with the accepted long names,
  // plus "help", plus "version" at a root that has one. A found suggestion returns at once, so the
  // "--" tip for commands with positionals appears only when there is no suggestion.
  ParseError unknown(const std::string& shown, bool is_long) const {
    ParseError out = error(ErrorKind::UnknownArgument,
                           "unexpected argument " + styled(help_style::invalid, in_quotes(shown)) + " found");
    if (is_long) {
      std::vector<std::string> names = long_names(accepted_options());
      names.push_back("help");
      if (at_root() && !levels_.front().command->version.empty()) names.push_back("version");
      std::string_view typed(shown);
      typed.remove_prefix(2);
      if (auto eq = typed.find('='); eq != std::string_view::npos) typed = typed.substr(0, eq);
      if (auto similar = suggest(typed, names)) {
        out.tip = "a similar argument exists: " + styled(help_style::valid, in_quotes("--" + *similar));
        return out;
      }
    }
    if (has_positionals() && shown.starts_with('-')) {
      out.tip = "to pass " + styled(help_style::valid, in_quotes(shown)) + " as a value, use " +
                styled(help_style::valid, in_quotes("-- " + shown));
    }
    return out;
  }

  // Records one occurrence on the command line; refuses repeats and conflicts.
  std::optional<ParseError> occur(const Found& found) {
    Level& level = levels_[found.level];
    const ArgDef& arg = *found.arg;
    int& count = level.occurrences[arg.id];
    ++count;
    if (count > 1 && (arg.action == ArgAction::Flag || arg.action == ArgAction::Set)) {
      return error(ErrorKind::ArgumentConflict, "the argument " +
                                                    styled(help_style::invalid, in_quotes(arg_display(arg))) +
                                                    " cannot be used multiple times");
    }
    if (count > 1) return std::nullopt;
    for (const auto& [id, n] : level.occurrences) {
      if (id == arg.id) continue;
      const ArgDef* other = level.command->find_arg(id);
      if (other == nullptr) continue;
      bool clash =
          std::find(arg.conflicts_with.begin(), arg.conflicts_with.end(), id) != arg.conflicts_with.end() ||
          std::find(other->conflicts_with.begin(), other->conflicts_with.end(), arg.id) != other->conflicts_with.end();
      if (clash) {
        return error(ErrorKind::ArgumentConflict,
                     "the argument " + styled(help_style::invalid, in_quotes(arg_display(arg))) +
                         " cannot be used with " + styled(help_style::invalid, in_quotes(arg_display(*other))));
      }
    }
    return std::nullopt;
  }

  std::optional<ParseError> no_value(const ArgDef& arg) const {
    ParseError out = error(ErrorKind::NoValue, "a value is required for " +
                                                   styled(help_style::invalid, in_quotes(arg_display(arg))) +
                                                   " but none was supplied");
    if (!arg.possible_values.empty()) out.context.push_back(possible_values_line(arg));
    return out;
  }

  // Checks one value (already split at the delimiter) against the argument's type.
  std::optional<ParseError> check(const ArgDef& arg, const std::string& value) const {
    std::string shown = styled(help_style::invalid, in_quotes(value));
    std::string name = styled(help_style::literal, in_quotes(arg_display(arg)));
    if (!arg.possible_values.empty()) {
      for (const auto& possible : arg.possible_values) {
        if (possible.name == value) return std::nullopt;
      }
      ParseError out = error(ErrorKind::InvalidValue, "invalid value " + shown + " for " + name);
      out.context.push_back(possible_values_line(arg));
      std::vector<std::string> names;
      for (const auto& possible : arg.possible_values) names.push_back(possible.name);
      if (auto similar = suggest(value, names)) {
        out.tip = "a similar value exists: " + styled(help_style::valid, in_quotes(*similar));
      }
      return out;
    }
    if (arg.type == ValueType::Path && value.empty()) return no_value(arg);
    if (arg.type == ValueType::Unsigned) {
      if (auto reason = check_unsigned(arg, value)) {
        return error(ErrorKind::ValueValidation, "invalid value " + shown + " for " + name + ": " + *reason);
      }
    }
    return std::nullopt;
  }

  // A zero delimiter means no split. With ',' the text "a,,b" gives "a", "" and "b", and a
  // trailing delimiter gives an empty last piece.
  std::vector<std::string> split(const ArgDef& arg, const std::string& value) const {
    if (arg.delimiter == 0) return {value};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
      auto end = value.find(arg.delimiter, start);
      if (end == std::string::npos) {
        pieces.push_back(value.substr(start));
        break;
      }
      pieces.push_back(value.substr(start, end - start));
      start = end + 1;
    }
    return pieces;
  }

  // Each piece is checked before it is stored, and the first bad piece stops the store with
  // earlier pieces already kept. Set replaces the value, so with a delimiter the last piece wins,
  // while Append accumulates every piece.
  std::optional<ParseError> store(const Found& found, const std::string& value) {
    const ArgDef& arg = *found.arg;
    ArgMatches& matches = levels_[found.level].matches;
    for (auto& piece : split(arg, value)) {
      if (auto bad = check(arg, piece)) return bad;
      if (arg.action == ArgAction::Set) {
        matches.set(arg.id, {std::move(piece)});
      } else {
        matches.append(arg.id, std::move(piece));
      }
    }
    return std::nullopt;
  }

  // A Flag stores "true". A Count stores its running total as text, capped at 255: -vvv stores
  // "3".
  std::optional<ParseError> switch_on(const Found& found) {
    if (auto bad = occur(found)) return bad;
    ArgMatches& matches = levels_[found.level].matches;
    if (found.arg->action == ArgAction::Flag) {
      matches.set(found.arg->id, {"true"});
    } else {
      int count = std::min(levels_[found.level].occurrences[found.arg->id], 255);
      matches.set(found.arg->id, {std::to_string(count)});
    }
    return std::nullopt;
  }

  // The value after an option, from the next token; a token that starts with "-" is not taken.
  std::optional<std::string> next_value(const std::vector<std::string>& args, std::size_t& i) const {
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& next = args[i + 1];
    // A lone "-" is accepted as a value, so "--color -v" reports a missing value but "--color -"
    // does not.
    if (next.size() > 1 && next[0] == '-') return std::nullopt;
    ++i;
    return next;
  }

  // The token splits at its first "=", so "--x=a=b" gives the value "a=b". The built-in help and
  // version apply only when no defined option has that name, and never with an inline value, so
  // "--help=x" is an unknown argument.
  std::optional<ParseError> long_option(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& token = args[i];
    std::string name = token.substr(2);
    std::optional<std::string> inline_value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    Found found = find([&](const ArgDef& arg) { return arg.long_name == name; });
    if (found.arg == nullptr) {
      if (name == "help" && !inline_value) return display(ErrorKind::DisplayHelp, HelpKind::Long);
      if (name == "version" && !inline_value && at_root() && !levels_.front().command->version.empty())
        return version();
      return unknown(token, true);
    }
    const ArgDef& arg = *found.arg;
    if (!arg.takes_value()) {
      if (inline_value) {
        return error(ErrorKind::UnknownArgument,
                     "unexpected value " + styled(help_style::invalid, in_quotes(*inline_value)) + " for " +
                         styled(help_style::literal, in_quotes("--" + name)) + " found; no more were expected");
      }
      return switch_on(found);
    }
    // A value-taking option is counted before its value is fetched, so a repeated Set option fails
    // as a repeat even when its value is missing.
    if (auto bad = occur(found)) return bad;
    std::optional<std::string> value = inline_value ? inline_value : next_value(args, i);
    if (!value) return no_value(arg);
    return store(found, *value);
  }

  // Letters are read left to right. Switches continue the loop, and the first letter that takes a
  // value consumes the rest of the token (skipping one "=") or else the next token. For example,
  // "-vvc always" counts v twice and gives c "always", and "-cnever" gives "never". A non-ASCII
  // byte reports its whole UTF-8 sequence as unknown.
  std::optional<ParseError> short_cluster(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& token = args[i];
    for (std::size_t k = 1; k < token.size(); ++k) {
      char letter = token[k];
      if (static_cast<unsigned char>(letter) >= 0x80) {
        std::size_t end = k + 1;
        while (end < token.size() && (static_cast<unsigned char>(token[end]) & 0xC0) == 0x80) ++end;
        return unknown("-" + token.substr(k, end - k), false);
      }
      Found found = find([&](const ArgDef& arg) { return arg.short_name == letter; });
      if (found.arg == nullptr) {
        // -h and -V apply only when no defined option uses the letter; -h shows the short help,
        // while --help shows the long one.
        if (letter == 'h') return display(ErrorKind::DisplayHelp, HelpKind::Short);
        if (letter == 'V' && at_root() && !levels_.front().command->version.empty()) return version();
        return unknown(std::string("-") + letter, false);
      }
      if (!found.arg->takes_value()) {
        if (auto bad = switch_on(found)) return bad;
        continue;
      }
      if (auto bad = occur(found)) return bad;
      std::optional<std::string> value;
      if (k + 1 < token.size()) {
        value = token.substr(token[k + 1] == '=' ? k + 2 : k + 1);
      } else {
        value = next_value(args, i);
      }
      if (!value) return no_value(*found.arg);
      return store(found, *value);
    }
    return std::nullopt;
  }

  // A word is tried as a subcommand name only before "--", only when the command has subcommands,
  // and only before any positional at this level. An unknown word where no positionals exist is an
  // invalid subcommand, with suggestions drawn from names and visible aliases. Otherwise the word
  // goes to the next open positional, and an Append positional takes every word that remains.
  std::optional<ParseError> word(const std::string& token, bool only_words) {
    Level& level = levels_.back();
    const CommandDef& command = *level.command;
    if (!only_words && !command.subcommands.empty() && !level.positional_started) {
      if (const CommandDef* sub = command.find_subcommand(token)) {
        levels_.push_back(Level{sub, {}, {}, 0, false});
        return std::nullopt;
      }
      if (!has_positionals()) {
        ParseError out = error(ErrorKind::InvalidSubcommand,
                               "unrecognized subcommand " + styled(help_style::invalid, in_quotes(token)));
        std::vector<std::string> names;
        for (const auto& sub : command.subcommands) {
          names.push_back(sub.name);
          for (const auto& alias : sub.aliases) names.push_back(alias);
        }
        if (auto similar = suggest(token, names)) {
          out.tip = "a similar subcommand exists: " + styled(help_style::valid, in_quotes(*similar));
        }
        return out;
      }
    }
    std::vector<const ArgDef*> positionals;
    for (const auto& arg : command.args) {
      if (arg.positional()) positionals.push_back(&arg);
    }
    while (level.positional_index < positionals.size()) {
      const ArgDef* arg = positionals[level.positional_index];
      if (arg->action == ArgAction::Append || !level.matches.contains(arg->id)) break;
      ++level.positional_index;
    }
    // With every positional filled, or none defined, the word is reported as an unexpected
    // argument.
    if (level.positional_index >= positionals.size()) return unknown(token, false);
    const ArgDef* arg = positionals[level.positional_index];
    level.positional_started = true;
    Found found{arg, levels_.size() - 1};
    // Positionals bypass occur, so they are counted but never checked for conflicts or repeats.
    ++level.occurrences[arg->id];
    return store(found, token);
  }

  // Fallbacks, implicit values and the checks that need the whole command line.
  std::optional<ParseError> finish() {
    const CommandDef& last = *levels_.back().command;
    if (last.subcommand_required) {
      return display(ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, HelpKind::Short);
    }
    for (auto& level : levels_) {
      for (const auto& arg : level.command->args) {
        if (level.matches.contains(arg.id)) continue;
        if (arg.action == ArgAction::Flag) {
          level.matches.set(arg.id, {"false"});
          continue;
        }
        if (arg.action == ArgAction::Count) {
          level.matches.set(arg.id, {"0"});
          continue;
        }
        // The level's index comes from its position inside levels_.
        Found found{&arg, static_cast<std::size_t>(&level - levels_.data())};
        if (!arg.env.empty()) {
          // An empty variable counts as unset, as it does for most programs.
          if (auto value = env_(arg.env); value && !value->empty()) {
            if (auto bad = store(found, *value)) return bad;
            continue;
          }
        }
        for (const auto& value : arg.defaults) {
          if (auto bad = store(found, value)) return bad;
        }
      }
    }
    std::vector<std::string> missing;
    for (const auto& arg : last.args) {
      if (arg.required && !levels_.back().matches.contains(arg.id)) missing.push_back(arg_display(arg));
    }
    if (!missing.empty()) {
      ParseError out = error(ErrorKind::MissingRequiredArgument, "the following required arguments were not provided:");
      for (const auto& name : missing) out.context.push_back("  " + styled(help_style::valid, name));
      return out;
    }
    return std::nullopt;
  }

  ParseOptions options_;
  EnvLookup env_;
  std::vector<Level> levels_;
};

}  // namespace

// --- public -----------------------------------------------------------------------------------

const ArgDef* CommandDef::find_arg(std::string_view id) const {
  for (const auto& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

ArgDef* CommandDef::find_arg(std::string_view id) {
  for (auto& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

// Unlike the overview's lookup, this one also accepts hidden aliases.
const CommandDef* CommandDef::find_subcommand(std::string_view name_or_alias) const {
  for (const auto& sub : subcommands) {
    if (sub.name == name_or_alias) return &sub;
    for (const auto& alias : sub.aliases) {
      if (alias == name_or_alias) return &sub;
    }
    for (const auto& alias : sub.hidden_aliases) {
      if (alias == name_or_alias) return &sub;
    }
  }
  return nullptr;
}

// Each value name goes in angle brackets and the names are joined by spaces, falling back to
// "<id>" when there are none.
std::string value_placeholder(const ArgDef& arg) {
  std::vector<std::string> names;
  for (const auto& name : arg.value_names) names.push_back("<" + name + ">");
  if (names.empty()) names.push_back("<" + arg.id + ">");
  return core::join_strings(names, " ");
}

std::vector<std::string> visible_values(const ArgDef& arg) {
  std::vector<std::string> names;
  for (const auto& value : arg.possible_values) {
    if (!value.hidden) names.push_back(value.name);
  }
  return names;
}

// Follows the path as far as its names resolve and returns that prefix, which always starts with
// the root.
std::vector<const CommandDef*> command_chain(const CommandDef& root, const std::vector<std::string>& path) {
  std::vector<const CommandDef*> chain{&root};
  for (const auto& name : path) {
    const CommandDef* next = chain.back()->find_subcommand(name);
    if (next == nullptr) break;
    chain.push_back(next);
  }
  return chain;
}

// Globals of every command except the last, nearest enclosing command first.
std::vector<const ArgDef*> inherited_globals(const std::vector<const CommandDef*>& chain) {
  std::vector<const ArgDef*> out;
  for (std::size_t level = chain.size() - 1; level-- > 0;) {
    for (const auto& arg : chain[level]->args) {
      if (arg.global) out.push_back(&arg);
    }
  }
  return out;
}

// The reset sequence is always appended, even when the style is empty.
std::string styled(std::string_view style, std::string_view text) {
  std::string out;
  out.reserve(style.size() + text.size() + help_style::reset.size());
  out += style;
  out += text;
  out += help_style::reset;
  return out;
}

// Without a usage line, render_error prints only the error line.
ParseError make_usage_error(ErrorKind kind, std::string message) {
  ParseError out;
  out.kind = kind;
  out.message = std::move(message);
  return out;
}

bool is_display_kind(ErrorKind kind) {
  return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand ||
         kind == ErrorKind::DisplayVersion;
}

// Display kinds are printed as they stand. Without a usage line, the message is printed alone and
// ends with a newline. Otherwise it is followed by context lines, the tip, the usage line and a
// pointer to --help.
std::string render_error(const ParseError& error) {
  if (is_display_kind(error.kind)) return error.text;
  std::string out = styled(help_style::error, "error:") + " " + error.message;
  if (error.usage.empty()) {
    if (!out.ends_with('\n')) out += '\n';
    return out;
  }
  out += '\n';
  for (const auto& line : error.context) out += line + "\n";
  if (!error.tip.empty()) out += "\n  " + styled(help_style::valid, "tip:") + " " + error.tip + "\n";
  out += "\n" + styled(help_style::usage, "Usage:") + " " + error.usage + "\n";
  out += "\nFor more information, try '" + styled(help_style::literal, "--help") + "'.\n";
  return out;
}

// The pointer stays valid only until a take call removes that entry.
const std::vector<std::string>* ArgMatches::values(std::string_view id) const {
  auto found = values_.find(id);
  return found == values_.end() ? nullptr : &found->second;
}

// Returns the first value and drops the rest, erasing the entry either way; an entry with no
// values gives nullopt.
std::optional<std::string> ArgMatches::take_one(std::string_view id) {
  auto found = values_.find(id);
  if (found == values_.end()) return std::nullopt;
  std::optional<std::string> out;
  if (!found->second.empty()) out = std::move(found->second.front());
  values_.erase(found);
  return out;
}

std::vector<std::string> ArgMatches::take_many(std::string_view id) {
  auto found = values_.find(id);
  if (found == values_.end()) return {};
  std::vector<std::string> out = std::move(found->second);
  values_.erase(found);
  return out;
}

// Any text other than "true" reads as false; finish writes "false" for flags that were never
// given.
std::optional<bool> ArgMatches::take_flag(std::string_view id) {
  auto text = take_one(id);
  if (!text) return std::nullopt;
  return *text == "true";
}

// Characters other than digits are skipped, so "+42" gives 42. This relies on the parser's check
// having already bounded the number.
std::optional<std::uint64_t> ArgMatches::take_u64(std::string_view id) {
  auto text = take_one(id);
  if (!text) return std::nullopt;
  // The parser has checked the text, so only digits and an optional "+" remain.
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c >= '0' && c <= '9') value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Replaces any subcommand set earlier.
void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  sub_ = std::make_unique<Sub>(Sub{std::move(name), std::move(matches)});
}

// Leaves the matches with no subcommand afterwards.
std::unique_ptr<ArgMatches::Sub> ArgMatches::take_subcommand() { return std::move(sub_); }

// Reads the environment afresh at each lookup.
EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Builds a fresh Parser for each call, since a Parser can run only once.
ParseResult parse(const CommandDef& root, const std::vector<std::string>& args, const ParseOptions& options) {
  return Parser(root, options).run(args);
}

}  // namespace quorvane::cli
