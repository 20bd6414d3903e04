#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// How JSON text is written.
struct JsonStyle {
  // Two spaces per level and ": " after each key, for people; otherwise nothing between tokens.
  bool pretty = false;
  // Ill-formed UTF-8 in a string becomes one U+FFFD per maximal ill-formed subpart. Otherwise the
  // bytes are copied as they stand, so that a stored text reads back exactly as it was.
  bool replace_ill_formed = false;
};

// JSON text written straight into a string, with no tree built first. Commas, line breaks and
// indentation follow from the calls: open, then keys and values (or values alone in an array),
// then close. Only the quote, the backslash and the bytes below 0x20 are escaped.
class JsonWriter {
 public:
  JsonWriter(std::string& out, JsonStyle style) : out_(out), style_(style) {}

  void open_object();
  void close_object();
  void open_array();
  void close_array();
  // The next member's name; its value follows.
  void key(std::string_view name);
  void string(std::string_view text);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();
  // A value already in JSON form, such as a number written in a format of the caller's own.
  void raw(std::string_view json);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline();
  void escaped(std::string_view text);

  std::string& out_;
  JsonStyle style_;
  // For each open object or array: whether anything has been written in it yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

}  // namespace quorvane::core
