/*
 * Measures and fills help text for a terminal. `display_width` counts columns while skipping ANSI
 * CSI escape sequences. `split_lines` cuts text at line feeds. `wrap_line` fills one line, keeping
 * its indentation and a hanging indent for list items. `wrap_text` and `indent_lines` combine
 * these for the help renderer.
 */
#include "cli/wrap.h"

namespace quorvane::cli {

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // A CSI sequence is ESC '[' then bytes up to a final byte in 0x40–0x7E. The loop stops on that
    // final byte, and the for-loop's ++i steps past it.
    if (byte == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      continue;
    }
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) count, so each encoded scalar
    // takes one column.
    if ((byte & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> wrap_line(const std::string& line, std::size_t width) {
  std::size_t lead = line.find_first_not_of(' ');
  // An empty or all-space line gives one empty piece, dropping its spaces.
  if (lead == std::string::npos) return {""};
  std::string indent(lead, ' ');
  std::string continuation = indent;
  std::string_view body(line);
  body.remove_prefix(lead);
  // For "- fast: quick mode", continuation lines are indented 8 columns, the width of "- fast: ",
  // so they start under "quick".
  if (body.starts_with("- ")) {
    if (auto colon = body.find(": "); colon != std::string_view::npos) {
      std::size_t after = body.find_first_not_of(' ', colon + 1);
      if (after != std::string_view::npos)
        continuation = indent + std::string(display_width(body.substr(0, after)), ' ');
    }
  }
  // A line that fits is returned as it is, inner spacing included.
  if (display_width(line) <= width) return {line};

  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto next = body.find(' ', pos);
    if (next == std::string_view::npos) next = body.size();
    words.emplace_back(body.substr(pos, next - pos));
    pos = body.find_first_not_of(' ', next);
    if (pos == std::string_view::npos) break;
    // Keep runs of spaces inside a word group (aligned list items) by attaching them to the next word.
    if (pos > next + 1) words.back() += std::string(pos - next - 1, ' ');
  }

  std::vector<std::string> out;
  std::string current = indent;
  std::size_t current_width = indent.size();
  bool empty = true;
  for (const auto& word : words) {
    std::size_t w = display_width(word);
    // A word is never split. A word wider than the width still gets a line to itself, because the
    // break happens only when the line already has a word.
    if (!empty && current_width + 1 + w > width) {
      out.push_back(current);
      current = continuation;
      current_width = continuation.size();
      empty = true;
    }
    if (!empty) {
      current += ' ';
      ++current_width;
    }
    current += word;
    current_width += w;
    empty = false;
  }
  out.push_back(current);
  return out;
}

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(text)) {
    for (auto& piece : wrap_line(line, width)) out.push_back(std::move(piece));
  }
  return out;
}

std::string indent_lines(const std::vector<std::string>& lines, std::size_t indent) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    // Empty lines get no indent, so they carry no trailing spaces.
    if (!lines[i].empty()) out += std::string(indent, ' ') + lines[i];
  }
  return out;
}

}  // namespace quorvane::cli
