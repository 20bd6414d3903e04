/*
 * Writes a section-1 manual page in roff from the same CommandDef tree the help uses.
 * `write_man_page` emits the .TH header and the NAME, SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS and
 * VERSION sections. `write_subcommand` recurses through visible subcommands as .SS subsections,
 * each with its own synopsis, text and options. User text passes through `roff_escape`, so
 * backslashes, hyphens and leading dots or quotes are not read as roff requests. Help text goes
 * through `write_text`, which turns blank lines into paragraphs and indented lines into no-fill
 * blocks.
 */
#include "cli/roff.h"

#include <ctime>

#include "core/term.h"
#include "core/text.h"
#include "core/unix_time.h"

namespace quorvane::cli {

namespace {

// Only ASCII letters are uppercased; every other byte, including UTF-8, is left as it is,
// independent of locale.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "\fB" switches to bold and "\fR" back to roman; the text between is escaped.
std::string bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

// A line of running text broken at spaces into source lines of at most 80 bytes, which roff joins
// again when it fills the paragraph. A single longer word stays whole.
std::string filled_lines(std::string_view text) {
  constexpr std::size_t limit = 80;
  std::string out;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // Empty pieces from runs of spaces are skipped, so multiple spaces collapse to one.
    if (end > start) {
      const std::string word = roff_escape(text.substr(start, end - start));
      // The limit is checked on the escaped text, so "\-" counts as 2 bytes. A 78-byte line plus a
      // 5-byte word starts a new line.
      if (!line.empty() && line.size() + 1 + word.size() > limit) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    start = end + 1;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// A help text as paragraphs: a blank line starts a new one. Lines that are indented (examples)
// keep their layout in a no-fill block.
void write_text(std::string_view text, std::string& out) {
  // Terminal escape sequences are removed, since roff would print them as text.
  const std::string plain = core::strip_escapes(text);
  std::size_t start = 0;
  bool in_block = false;
  bool pending_paragraph = false;
  // The `<=` also handles the empty segment after a final line feed, which then counts as a blank
  // line.
  while (start <= plain.size()) {
    std::size_t end = plain.find('\n', start);
    if (end == std::string::npos) end = plain.size();
    const std::string_view line = std::string_view(plain).substr(start, end - start);
    // A blank line closes any no-fill block and only defers the .PP until the next text line.
    // Several blank lines therefore give one .PP, and trailing ones give none.
    if (core::trim_white_space(line).empty()) {
      if (in_block) {
        out += ".fi\n";
        in_block = false;
      }
      pending_paragraph = true;
    } else {
      // The line is non-empty here, because a trimmed empty line took the branch above, so
      // `front()` is valid.
      const bool indented = line.front() == ' ';
      if (pending_paragraph) {
        out += ".PP\n";
        pending_paragraph = false;
      }
      if (indented && !in_block) {
        out += ".nf\n";
        in_block = true;
      } else if (!indented && in_block) {
        out += ".fi\n";
        in_block = false;
      }
      // Inside a no-fill block a line keeps its spaces; outside, it is refilled into source lines
      // of at most 80 bytes.
      out += in_block ? roff_escape(line) + "\n" : filled_lines(line);
    }
    start = end + 1;
  }
  if (in_block) out += ".fi\n";
}

std::string join_escaped(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += roff_escape(item);
  }
  return out;
}

std::string option_heading(const ArgDef& arg) {
  std::string out;
  if (arg.positional()) {
    // A positional is headed by its italic value names, with no dashes.
    for (const auto& name : arg.value_names) out += (out.empty() ? "" : " ") + italic(name);
    if (arg.action == ArgAction::Append) out += "...";
    return out;
  }
  if (arg.short_name != 0) out += bold(std::string("-") + arg.short_name);
  if (!arg.long_name.empty()) out += (out.empty() ? "" : ", ") + bold("--" + arg.long_name);
  if (arg.takes_value()) {
    for (const auto& name : arg.value_names) out += " " + italic(name);
  }
  return out;
}

void write_argument(const ArgDef& arg, std::string& out) {
  out += ".TP\n" + option_heading(arg) + "\n";
  // The page prefers `long_help`, the reverse of the fallback order in short help.
  write_text(arg.long_help.empty() ? arg.help : arg.long_help, out);
  std::vector<std::string> notes;
  if (!arg.env.empty()) notes.push_back("[env: " + arg.env + "]");
  // Defaults are joined with ", " and shown whether or not the argument takes a value.
  if (!arg.defaults.empty()) {
    std::string joined;
    for (const auto& value : arg.defaults) joined += (joined.empty() ? "" : ", ") + value;
    notes.push_back("[default: " + joined + "]");
  }
  // ".br" before each note forces it onto a line of its own within the tagged paragraph.
  for (const auto& note : notes) out += ".br\n" + roff_escape(note) + "\n";
  if (arg.possible_values.empty() || arg.hide_possible_values) return;
  std::vector<const PossibleValue*> shown;
  for (const auto& value : arg.possible_values) {
    if (!value.hidden) shown.push_back(&value);
  }
  if (shown.empty()) return;
  out += ".br\nPossible values:\n";
  for (const auto* value : shown) {
    // "\(bu" is roff's bullet character. A value with help has its help filled after the name and
    // colon.
    out += ".br\n\\(bu " + bold(value->name) + (value->help.empty() ? "\n" : ":\n" + filled_lines(value->help));
  }
}

// Builds a bare ArgDef so the built-in help and version flags render like any defined option. Its
// id is its long name.
ArgDef builtin_flag(std::string long_name, char short_name, std::string help) {
  ArgDef arg;
  arg.id = long_name;
  arg.long_name = std::move(long_name);
  arg.short_name = short_name;
  arg.help = std::move(help);
  return arg;
}

void write_arguments(const CommandDef& command, bool root, std::string& out) {
  for (const auto& arg : command.args) {
    if (!arg.hidden) write_argument(arg, out);
  }
  write_argument(builtin_flag("help", 'h', "Print help"), out);
  // --version is listed only on the root, and only when a version is set.
  if (root && !command.version.empty()) write_argument(builtin_flag("version", 'V', "Print version"), out);
}

std::string synopsis(const CommandDef& command, std::string_view full_name) {
  std::string out = bold(full_name) + " [" + italic("OPTIONS") + "]";
  for (const auto& arg : command.args) {
    if (!arg.positional() || arg.hidden) continue;
    std::string spec;
    for (const auto& name : arg.value_names) spec += (spec.empty() ? "" : " ") + italic(name);
    if (arg.action == ArgAction::Append) spec += "...";
    // Optional positionals are bracketed, as in the help's usage line.
    out += " " + (arg.required ? spec : "[" + spec + "]");
  }
  bool visible_sub = false;
  // COMMAND appears only when at least one subcommand is visible.
  for (const auto& sub : command.subcommands) visible_sub = visible_sub || !sub.hidden;
  if (visible_sub) out += command.subcommand_required ? " " + italic("COMMAND") : " [" + italic("COMMAND") + "]";
  return out;
}

void write_subcommand(const CommandDef& command, const std::string& parent, std::string& out) {
  // The full name grows with depth, for example "tool remote add", and is passed to the nested
  // subcommands.
  const std::string full = parent + " " + command.name;
  // The name is quoted so its spaces stay in one .SS argument.
  out += ".SS \"" + roff_escape(full) + "\"\n";
  out += synopsis(command, full) + "\n.PP\n";
  write_text(command.long_about.empty() ? command.about : command.long_about, out);
  if (!command.aliases.empty()) out += ".PP\nAliases: " + join_escaped(command.aliases, ", ") + "\n";
  write_arguments(command, false, out);
  // `after_long_help` wins here as well when it is set.
  const std::string& after = command.after_long_help.empty() ? command.after_help : command.after_long_help;
  if (!after.empty()) {
    out += ".PP\n";
    write_text(after, out);
  }
  for (const auto& sub : command.subcommands) {
    if (!sub.hidden) write_subcommand(sub, full, out);
  }
}

}  // namespace

// Every other byte passes through unchanged, so UTF-8 text stays intact.
std::string roff_escape_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string roff_escape(std::string_view text) {
  std::string out = roff_escape_characters(text);
  // "\&" is a zero-width character that keeps a leading '.' or '\'' from being read as a request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string man_page_date() {
  // The date is taken in UTC through `gmtime_r`, so every time zone gives the same page date.
  const std::time_t now = static_cast<std::time_t>(core::stored_seconds(core::unix_seconds_now()));
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char buffer[16];
  // `strftime` returns 0 when the result does not fit the 16-byte buffer; the page then falls back
  // to "1970-01-01".
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &parts) == 0) return "1970-01-01";
  return buffer;
}

core::Status write_man_page(const CommandDef& root, std::string_view date, std::string& out) {
  // The page needs a name for its .TH title and NAME line.
  if (root.name.empty()) return core::fail(core::Error("the command-line definition has no name"));
  std::string page;
  std::string footer = root.name + (root.version.empty() ? "" : " " + root.version);
  // The .TH arguments are the uppercased title, section 1, the date and a footer of the name plus
  // any version.
  page += ".TH " + upper(root.name) + " 1 \"" + std::string(date) + "\" \"" + roff_escape(footer) + "\"\n";
  // The escaped "\-" separates the name from its one-line description, as man pages expect.
  page += ".SH NAME\n" + roff_escape(root.name) + (root.about.empty() ? "" : " \\- " + roff_escape(root.about)) + "\n";
  page += ".SH SYNOPSIS\n" + synopsis(root, root.name) + "\n";
  page += ".SH DESCRIPTION\n";
  write_text(root.long_about.empty() ? root.about : root.long_about, page);
  page += ".SH OPTIONS\n";
  write_arguments(root, true, page);
  // The root's own after-help (examples, exit status, where to report bugs) is left to the
  // program, which adds those as sections of their own.
  bool any_sub = false;
  for (const auto& sub : root.subcommands) any_sub = any_sub || !sub.hidden;
  if (any_sub) {
    page += ".SH COMMANDS\n";
    for (const auto& sub : root.subcommands) {
      if (!sub.hidden) write_subcommand(sub, root.name, page);
    }
  }
  if (!root.version.empty()) page += ".SH VERSION\n" + roff_escape("v" + root.version) + "\n";
  // The page is appended to `out`, never replacing what is already there.
  out += page;
  return {};
}

}  // namespace quorvane::cli
