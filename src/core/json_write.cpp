/*
 * JsonWriter appends JSON text to the caller's string as its calls arrive, building no tree. Each
 * open pushes a flag onto filled_ that records whether its container holds anything yet.
 * before_value reads that flag to decide whether to write a comma and a line break. key sets
 * after_key_ so that the value after it skips both. Opens and closes must be balanced by the
 * caller.
 */
#include "core/json_write.h"

#include <charconv>

#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {

void JsonWriter::open_object() { open('{'); }
void JsonWriter::close_object() { close('}'); }
void JsonWriter::open_array() { open('['); }
void JsonWriter::close_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  // The key writes the separator itself, so its value must not write it again; after_key_ tells
  // before_value to skip it.
  if (filled_.back()) out_.push_back(',');
  filled_.back() = true;
  newline();
  escaped(name);
  out_ += style_.pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  // Nearly every text is well-formed, and the check is far cheaper than a copy.
  if (style_.replace_ill_formed && !is_valid_utf8(text)) {
    escaped(utf8_lossy(text));
  } else {
    escaped(text);
  }
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  // Twenty digits hold the largest uint64_t value, 18446744073709551615, so to_chars always fits.
  char digits[20];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value sits in no container, so it gets no comma or line break.
  if (filled_.empty()) return;
  if (filled_.back()) out_.push_back(',');
  filled_.back() = true;
  newline();
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  filled_.push_back(false);
}

// An empty object or array closes on its own line: "{}" and "[]".
void JsonWriter::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  // The flag is popped before newline runs, so the closing bracket is indented one level less than
  // the members it closes.
  if (filled) newline();
  out_.push_back(bracket);
}

void JsonWriter::newline() {
  if (!style_.pretty) return;
  out_.push_back('\n');
  out_.append(filled_.size() * 2, ' ');
}

void JsonWriter::escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Every other byte, including UTF-8 multibyte sequences, is copied in runs; plain_from marks
    // where the current run starts.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out_.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (byte) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case 0x08:
        out_ += "\\b";
        break;
      case 0x09:
        out_ += "\\t";
        break;
      case 0x0A:
        out_ += "\\n";
        break;
      case 0x0C:
        out_ += "\\f";
        break;
      case 0x0D:
        out_ += "\\r";
        break;
      default:
        out_ += "\\u00";
        out_.push_back(hex[byte >> 4]);
        out_.push_back(hex[byte & 0xF]);
    }
  }
  out_.append(text, plain_from, text.size() - plain_from);
  out_.push_back('"');
}

}  // namespace quorvane::core
