/*
 * Helpers for standard output. They work out the width that text may be wrapped to, wrap text by
 * counted characters, and write JSON compact or pretty with bad UTF-8 replaced rather than thrown.
 * They also give OSC 8 hyperlinks only when standard output is a colour terminal.
 */
#include "core/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {

StyledWriter stdout_stream() { return StyledWriter(Stream::Stdout, color_decision(Stream::Stdout)); }

StyledWriter stdout_stream(ColorChoice choice) { return StyledWriter(Stream::Stdout, stdout_color(choice)); }

std::optional<std::size_t> output_width_from(bool stdout_tty, const char* columns,
                                             std::optional<std::size_t> terminal_cols) {
  // Pipes and files get no width, whatever COLUMNS says.
  if (!stdout_tty) return std::nullopt;
  if (columns != nullptr) {
    std::string_view text(columns);
    // One leading plus is allowed, and the rest must be only digits: "+80" gives 80, while "",
    // "+", "80x" or " 80" fall back to the terminal's width.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    bool valid = !text.empty();
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Rejects the digit that would overflow: value*10+digit fits only while value is at most
      // (max−digit)/10, so a too-long COLUMNS falls back instead of wrapping round.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        valid = false;
        break;
      }
      value = value * 10 + digit;
    }
    // Where size_t is 32 bits, a value that fits in 64 bits may still be too large; the terminal's
    // width is used then.
    if (valid && value <= std::numeric_limits<std::size_t>::max()) return static_cast<std::size_t>(value);
  }
  return terminal_cols;
}

std::optional<std::size_t> output_width() {
  std::optional<std::size_t> cols;
  if (auto size = terminal_size()) cols = size->cols;
  return output_width_from(isatty(STDOUT_FILENO) == 1, std::getenv("COLUMNS"), cols);
}

std::vector<std::string> wrap_text(std::string_view text, std::optional<std::size_t> width) {
  if (!width) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_chars = 0;
  Words words{text};
  while (const auto next = words.next()) {
    const std::string_view word = *next;
    // Counted the way the text is decoded, so an ill-formed byte counts as one character.
    std::size_t word_chars = 0;
    for (std::size_t at = 0; at < word.size(); ++word_chars) next_scalar(word, at);
    // A word never splits: the first word of a line goes in however long it is. With width 10,
    // "alpha beta gamma" gives "alpha beta" (5+1+4 = 10 fits) and then "gamma".
    if (line.empty()) {
      line.assign(word);
      line_chars = word_chars;
    } else if (line_chars + 1 + word_chars <= *width) {
      line.push_back(' ');
      line.append(word);
      line_chars += 1 + word_chars;
    } else {
      lines.push_back(std::move(line));
      line.assign(word);
      line_chars = word_chars;
    }
  }
  // When no word was found, the result is still one line, an empty one.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

namespace {
template <class Json>
void compact_into(const Json& value, std::string& out) {
  // Appends to out rather than replacing it; -1 means no indentation and no line breaks.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Json>
Status print_document(ColorChoice color, const Json& document) {
  // A two-space indent for a person at a terminal, one line for a program reading a pipe.
  std::string text = isatty(STDOUT_FILENO) == 1
                         ? document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                         : document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return stdout_stream(color).write(text);
}
}  // namespace

void write_json_compact(const nlohmann::json& value, std::string& out) { compact_into(value, out); }
void write_json_compact(const nlohmann::ordered_json& value, std::string& out) { compact_into(value, out); }

std::string write_json_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string write_json_pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status print_json_document(ColorChoice color, const nlohmann::json& document) {
  return print_document(color, document);
}
Status print_json_document(ColorChoice color, const nlohmann::ordered_json& document) {
  return print_document(color, document);
}

void set_json_field(nlohmann::json& object, std::string_view key, std::string_view value) {
  object[std::string(key)] = std::string(value);
}

void set_json_text(nlohmann::json& object, std::string_view key, std::string value) {
  object[std::string(key)] = std::move(value);
}

void set_json_opt(nlohmann::json& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    object[std::string(key)] = *value;
  } else {
    // An absent value is written as JSON null, so the key is always present.
    object[std::string(key)] = nullptr;
  }
}

Error error_from_io(int errnum) {
  Error error = Error::from_errno(errnum);
  // EPIPE means the reader of our output went away; the mark lets the run tell it from other write
  // errors.
  if (errnum == EPIPE) error.mark_stdout_closed();
  return error;
}

bool stdout_hyperlinks(ColorChoice choice) { return isatty(STDOUT_FILENO) == 1 && stdout_color(choice); }

std::string osc8_hyperlink(std::string_view url) { return osc8_hyperlink(url, url); }

std::string osc8_hyperlink(std::string_view url, std::string_view text) {
  std::string out;
  // The fixed escapes add 14 bytes (5 + 2 + 7), within the 20 reserved, so building the link takes
  // one allocation.
  out.reserve(url.size() + text.size() + 20);
  out.append("\x1b]8;;").append(url).append("\x1b\\").append(text).append("\x1b]8;;\x1b\\");
  return out;
}

std::string terminal_hyperlink(ColorChoice choice, std::string_view url) {
  if (!stdout_hyperlinks(choice)) return std::string(url);
  return osc8_hyperlink(url);
}

}  // namespace quorvane::core
