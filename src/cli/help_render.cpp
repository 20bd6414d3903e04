/*
 * Renders usage lines and short or long help from a CommandDef tree. `render_help` follows
 * `command_chain` to the command named by `path`. It gathers that command's visible subcommands,
 * positionals and options, plus inherited globals and the built-in help and version flags, into
 * Rows of a styled spec and help text. It then lays out each group with `section`. Short help
 * aligns every section on one shared column, while long help puts each entry's help on indented
 * lines beneath it. About and after-help text are wrapped with the wrap.h helpers, and all blocks
 * are joined by blank lines.
 */
#include "cli/help_render.h"

#include <algorithm>

#include "cli/wrap.h"
#include "core/text.h"

namespace quorvane::cli {

namespace {

// One entry of a section. `spec` is the left-hand name as displayed with styling, and `help` goes
// beside or under it.
struct Row {
  std::string spec;  // styled
  std::string help;  // may hold several lines
};

std::string option_spec(const ArgDef& arg) {
  std::string out;
  // An option without a short name gets four spaces in its place, the width of "-x, ". This lines
  // up "-v, --verbose" with "    --color".
  if (arg.short_name != 0) {
    out += styled(help_style::literal, std::string("-") + arg.short_name);
    if (!arg.long_name.empty()) out += ", ";
  } else {
    out += "    ";
  }
  if (!arg.long_name.empty()) out += styled(help_style::literal, "--" + arg.long_name);
  if (arg.takes_value()) out += " " + styled(help_style::placeholder, value_placeholder(arg));
  // Count options get "..." to show they may be repeated.
  if (arg.action == ArgAction::Count) out += "...";
  return out;
}

std::string positional_spec(const ArgDef& arg) {
  std::string name = value_placeholder(arg);
  // For an optional positional, the placeholder's first and last characters are dropped and the
  // rest is wrapped in square brackets.
  if (!arg.required) name = "[" + name.substr(1, name.size() - 2) + "]";
  if (arg.action == ArgAction::Append) name += "...";
  return styled(help_style::placeholder, name);
}

// The bracketed notes after an argument's help: environment variable (by name only), default, values.
std::vector<std::string> notes(const ArgDef& arg, HelpKind kind) {
  std::vector<std::string> out;
  if (!arg.env.empty()) out.push_back("[env: " + arg.env + "]");
  // A default is noted only for arguments that take a value.
  if (!arg.defaults.empty() && arg.takes_value())
    out.push_back("[default: " + core::join_strings(arg.defaults, ",") + "]");
  if (!arg.possible_values.empty() && !arg.hide_possible_values) {
    // Long help leaves out the compact list when any value has its own help, because `arg_help`
    // then lists the values one per line. Short help always uses the compact list.
    if (kind == HelpKind::Short || std::none_of(arg.possible_values.begin(), arg.possible_values.end(),
                                                [](const PossibleValue& v) { return !v.help.empty(); })) {
      out.push_back("[possible values: " + core::join_strings(visible_values(arg), ", ") + "]");
    }
  }
  return out;
}

std::string arg_help(const ArgDef& arg, HelpKind kind) {
  // Long help prefers `long_help` and falls back to `help` when it is empty.
  std::string text = kind == HelpKind::Long && !arg.long_help.empty() ? arg.long_help : arg.help;
  std::vector<std::string> extra = notes(arg, kind);
  if (kind == HelpKind::Long && !arg.possible_values.empty() && !arg.hide_possible_values) {
    std::vector<std::string> described;
    // The longest name is taken over every visible value, even those without help, so the padding
    // after ": " aligns all described values. With names "a" and "long", "a" gets 3 extra spaces.
    std::size_t longest = 0;
    for (const auto& value : arg.possible_values) {
      if (!value.hidden) longest = std::max(longest, value.name.size());
    }
    for (const auto& value : arg.possible_values) {
      if (value.hidden || value.help.empty()) continue;
      described.push_back("- " + styled(help_style::literal, value.name) + ": " +
                          std::string(longest - value.name.size(), ' ') + value.help);
    }
    if (!described.empty()) text += "\n\nPossible values:\n" + core::join_strings(described, "\n");
  }
  // Notes are joined by spaces. Long help puts them after a blank line, while short help appends
  // them on the same text.
  if (extra.empty()) return text;
  if (kind == HelpKind::Long)
    return text.empty() ? core::join_strings(extra, " ") : text + "\n\n" + core::join_strings(extra, " ");
  return text.empty() ? core::join_strings(extra, " ") : text + " " + core::join_strings(extra, " ");
}

std::string section(std::string_view title, const std::vector<Row>& rows, HelpKind kind, std::size_t column,
                    std::size_t width) {
  std::string out = styled(help_style::header, title);
  // In long form, every section except Commands puts the spec on its own line. The help is wrapped
  // to width minus 10 and indented 10 below it, and rows are separated by blank lines.
  if (kind == HelpKind::Long && title != "Commands:") {
    constexpr std::size_t indent = 10;
    // The available width never drops below 10 columns, even on very narrow terminals.
    std::size_t avail = width > indent + 10 ? width - indent : 10;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += "\n  " + rows[i].spec;
      if (!rows[i].help.empty()) out += "\n" + indent_lines(wrap_text(rows[i].help, avail), indent);
      if (i + 1 < rows.size()) out += "\n";
    }
    return out;
  }
  // Short form: one column of names, help beside it; too narrow a terminal puts help below.
  bool beside = column + 20 <= width;
  std::size_t help_indent = beside ? column : 10;
  std::size_t avail = width > help_indent + 10 ? width - help_indent : 10;
  for (const auto& row : rows) {
    std::vector<std::string> lines = wrap_text(row.help, avail);
    std::string spec = "  " + row.spec;
    out += "\n" + spec;
    if (row.help.empty()) continue;
    if (beside) {
      // The pad is measured without escape sequences. It is at least 2, because `widest` adds 4 to
      // each spec and the row here adds a 2-space indent.
      out += std::string(column - display_width(spec), ' ') + lines.front();
      lines.erase(lines.begin());
      if (!lines.empty()) out += "\n" + indent_lines(lines, help_indent);
    } else {
      out += "\n" + indent_lines(lines, help_indent);
    }
  }
  return out;
}

std::string free_text(std::string_view text, std::size_t width) {
  return core::join_strings(wrap_text(text, width), "\n");
}

// Indented lines (the examples) are laid out by hand and stay as written.
std::string after_text(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(text)) {
    if (line.starts_with(' ')) {
      out.push_back(line);
    } else {
      for (auto& piece : wrap_line(line, width)) out.push_back(std::move(piece));
    }
  }
  return core::join_strings(out, "\n");
}

}  // namespace

std::string render_usage(const CommandDef& root, const std::vector<std::string>& path, std::string_view bin_name) {
  std::vector<const CommandDef*> chain = command_chain(root, path);
  std::string out = styled(help_style::literal, bin_name);
  for (std::size_t i = 1; i < chain.size(); ++i) out += " " + styled(help_style::literal, chain[i]->name);
  const CommandDef& command = *chain.back();
  out += " " + styled(help_style::placeholder, "[OPTIONS]");
  for (const auto& arg : command.args) {
    if (arg.positional() && !arg.hidden) out += " " + positional_spec(arg);
  }
  if (!command.subcommands.empty()) {
    out += " " + styled(help_style::placeholder, command.subcommand_required ? "<COMMAND>" : "[COMMAND]");
  }
  return out;
}

std::string render_help(const CommandDef& root, const std::vector<std::string>& path, HelpKind kind,
                        std::string_view bin_name, int width_in) {
  // Widths of 20 or less, including zero and negative values, become 20.
  std::size_t width = width_in > 20 ? static_cast<std::size_t>(width_in) : 20;
  std::vector<const CommandDef*> chain = command_chain(root, path);
  const CommandDef& command = *chain.back();
  std::vector<std::string> blocks;

  // Long help prefers `long_about` and falls back to `about`.
  std::string about = kind == HelpKind::Long && !command.long_about.empty() ? command.long_about : command.about;
  if (!about.empty()) blocks.push_back(free_text(about, width));
  blocks.push_back(styled(help_style::usage, "Usage:") + " " + render_usage(root, path, bin_name));

  std::vector<Row> commands, arguments, options;
  for (const auto& sub : command.subcommands) {
    if (sub.hidden) continue;
    std::string help = sub.about;
    // Aliases go after the subcommand's about text, or alone when there is none.
    if (!sub.aliases.empty())
      help += (help.empty() ? "" : " ") + std::string("[aliases: ") + core::join_strings(sub.aliases, ", ") + "]";
    commands.push_back({styled(help_style::literal, sub.name), help});
  }
  // Hidden arguments are never listed. Arguments marked `hide_short_help` appear only in long
  // help.
  auto listed = [&](const ArgDef& arg) { return !arg.hidden && (kind == HelpKind::Long || !arg.hide_short_help); };
  for (const auto& arg : command.args) {
    if (!listed(arg)) continue;
    (arg.positional() ? arguments : options)
        .push_back({arg.positional() ? positional_spec(arg) : option_spec(arg), arg_help(arg, kind)});
  }
  // Globals inherited from commands higher in the chain are listed after the command's own
  // options.
  for (const auto* arg : inherited_globals(chain)) {
    if (listed(*arg)) options.push_back({option_spec(*arg), arg_help(*arg, kind)});
  }
  // The built-in help flag always follows the defined options. Its text points to the other help
  // form.
  options.push_back(
      {styled(help_style::literal, "-h") + ", " + styled(help_style::literal, "--help"),
       kind == HelpKind::Long ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"});
  if (!command.version.empty()) {
    options.push_back(
        {styled(help_style::literal, "-V") + ", " + styled(help_style::literal, "--version"), "Print version"});
  }

  // One column for every section of the short form; the long form lists commands in a column of their own.
  auto widest = [](const std::vector<Row>& rows) {
    std::size_t column = 0;
    for (const auto& row : rows) column = std::max(column, display_width(row.spec) + 4);
    return column;
  };
  std::size_t column = std::max({widest(commands), widest(arguments), widest(options)});
  // In long form, `section` uses the column only for Commands, so that section gets a width of its
  // own.
  std::size_t command_column = kind == HelpKind::Long ? widest(commands) : column;
  if (!commands.empty()) blocks.push_back(section("Commands:", commands, kind, command_column, width));
  if (!arguments.empty()) blocks.push_back(section("Arguments:", arguments, kind, column, width));
  blocks.push_back(section("Options:", options, kind, column, width));

  std::string after =
      kind == HelpKind::Long && !command.after_long_help.empty() ? command.after_long_help : command.after_help;
  if (!after.empty()) blocks.push_back(after_text(after, width));
  // The help always ends with a line feed.
  return core::join_strings(blocks, "\n\n") + "\n";
}

}  // namespace quorvane::cli
