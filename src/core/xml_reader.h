#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvane::core {

enum class XmlEventKind : std::uint8_t {
  Start,
  Empty,
  End,
  Text,
  CData,
  Comment,
  Declaration,
  ProcessingInstruction,
  DocType,
  Reference,
  Eof,
};

// One step through the document. The views point into the document or into the reader's own
// buffer and stay valid until the reader's next call.
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start, Empty and End: the element's local name (what follows the first ":").
  // Reference: what stands between "&" and ";", such as "amp" or "#233".
  // ProcessingInstruction: its target.
  std::string_view name;
  // Text, CData, Comment, Declaration, ProcessingInstruction and DocType: the content as written,
  // references left in place, line ends as line feeds.
  std::string_view text;
  // Start and Empty: the attributes as written; read them with an XmlAttributeCursor.
  std::string_view attributes;
};

struct XmlAttribute {
  std::string_view name;   // local name
  std::string_view value;  // as written, without its quotes; references are not decoded
};

// Walks the attributes of a Start or Empty event in document order. The reader has already checked
// their syntax, so the walk cannot fail.
class XmlAttributeCursor {
 public:
  explicit XmlAttributeCursor(std::string_view attributes) : rest_(attributes) {}
  std::optional<XmlAttribute> next();

 private:
  std::string_view rest_;
};

struct XmlError {
  std::string message;     // what went wrong, with line and column
  std::size_t offset = 0;  // byte offset into the document
  std::size_t line = 1;
  std::size_t column = 1;  // in characters
};

// Elements nested deeper than this end the reading with an error, which keeps the reader's memory
// bounded whatever the input.
inline constexpr std::size_t max_xml_depth = 1024;

// A pull reader over a UTF-8 document in memory.
//
// It reads no DTD and expands no entity: a reference comes out as an event of its own for the
// caller to decode or drop, so no input can pull in outside content or grow by expansion. A
// leading byte-order mark is skipped. Each closing tag must name the open element; a closing tag
// with no open element is an error. The end of the buffer ends the document, also with elements
// still open. After an error every call answers the same error; after Eof, Eof. The document must
// outlive the reader.
class XmlReader {
 public:
  explicit XmlReader(std::string_view document);
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  Result<XmlEvent, XmlError> next();

  // Number of elements open.
  std::size_t depth() const { return open_.size(); }

 private:
  Result<XmlEvent, XmlError> read_event();
  Result<XmlEvent, XmlError> read_text();
  Result<XmlEvent, XmlError> read_reference();
  Result<XmlEvent, XmlError> read_markup();
  Result<XmlEvent, XmlError> read_start_tag();
  Result<XmlEvent, XmlError> read_end_tag();
  Result<XmlEvent, XmlError> read_bang();
  Result<XmlEvent, XmlError> read_question();
  Result<XmlEvent, XmlError> read_doctype(std::size_t start);
  Fail<XmlError> error_at(std::size_t offset, std::string what);
  std::string_view normalized(std::string_view content);

  std::string_view doc_;
  std::size_t pos_ = 0;
  // First byte that is not well-formed UTF-8, or the document's size.
  std::size_t bad_utf8_;
  // Qualified names of the open elements, outermost first.
  std::vector<std::string_view> open_;
  // Holds content whose line ends had to be rewritten.
  std::string scratch_;
  std::optional<XmlError> failed_;
};

}  // namespace quorvane::core
