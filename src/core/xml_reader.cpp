/*
 * A pull reader that turns an in-memory XML document into one event per call, each made of views
 * into the document or into `scratch_`. `next` checks the sticky error, then calls `read_event`,
 * which picks text, reference or markup by the byte at `pos_`. The markup readers then pick start
 * tag, end tag, `<!` or `<?` forms. Each reader advances `pos_` past what it consumed and leaves
 * it unchanged on error. `open_` stacks open element names so end tags can be matched and depth
 * bounded. The constructor scans the whole document for bad UTF-8 once, and `next` weighs every
 * event against that one offset.
 */
#include "core/xml_reader.h"

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {
namespace {

// Skipped by the constructor and left out of line counting in `error_at`.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte of a multi-byte character counts as a name character; whether the bytes form
// UTF-8 at all is checked separately, once for the whole document.
bool is_name_start(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

// Digits, "-" and "." may continue a name but never begin one.
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Letters a to f, in either case, count only when `hex` is set, so "F" is a digit of "&#xF;" but
// not of "&#F;".
bool is_digit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Splits at the first colon only: "soap:Body" gives "Body", "a:b:c" gives "b:c", and a name
// without a colon comes back whole.
std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Offset of the lead byte of the first ill-formed sequence, or the text's size when every byte is
// well-formed.
std::size_t first_bad_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // Kept because `next_scalar` moves `i` past the whole ill-formed subpart, and the error must
    // point at its start.
    const std::size_t at = i;
    // U+FFFD stands for ill-formed bytes, unless it was written as itself.
    if (next_scalar(text, i) == replacement_character && text.substr(at, i - at) != "\xEF\xBF\xBD") return at;
  }
  return text.size();
}

// A name as it may appear in a message: never so long that it drowns the message.
std::string shown(std::string_view name) {
  constexpr std::size_t limit = 60;
  if (name.size() <= limit) return utf8_lossy(name);
  // Backs up over continuation bytes so the cut falls on a character's first byte: if a two-byte
  // character fills bytes 59 and 60, `cut` moves to 59 and 59 bytes are kept.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return utf8_lossy(name.substr(0, cut)) + "...";
}

}  // namespace

// Skips spaces, reads a name, skips the "=" with its spaces, then takes the quote it finds and
// reads to the next such quote. Any early end clears `rest_`, so every later call yields nothing.
// ` id="a" x='b'` gives {id, a} and leaves ` x='b'`.
std::optional<XmlAttribute> XmlAttributeCursor::next() {
  std::size_t i = 0;
  while (i < rest_.size() && is_xml_space(rest_[i])) ++i;
  if (i == rest_.size()) {
    rest_ = {};
    return std::nullopt;
  }
  const std::size_t name_start = i;
  while (i < rest_.size() && is_name_char(rest_[i])) ++i;
  const std::string_view name = rest_.substr(name_start, i - name_start);
  while (i < rest_.size() && (is_xml_space(rest_[i]) || rest_[i] == '=')) ++i;
  if (i == rest_.size()) {
    rest_ = {};
    return std::nullopt;
  }
  // Whatever quote stands here ends the value, so the other kind may appear inside it.
  const char quote = rest_[i];
  const std::size_t close = rest_.find(quote, i + 1);
  if (close == std::string_view::npos) {
    rest_ = {};
    return std::nullopt;
  }
  XmlAttribute attribute{local_name(name), rest_.substr(i + 1, close - i - 1)};
  rest_ = rest_.substr(close + 1);
  return attribute;
}

// `bad_utf8_` is known before any event, so `next` can judge each event as soon as it is read.
XmlReader::XmlReader(std::string_view document) : doc_(document), bad_utf8_(first_bad_utf8(document)) {
  if (doc_.substr(0, byte_order_mark.size()) == byte_order_mark) pos_ = byte_order_mark.size();
}

Result<XmlEvent, XmlError> XmlReader::next() {
  // Once failed, the reader never reads again.
  if (failed_) return fail(*failed_);
  auto event = read_event();
  // An error found past the first bad byte would blame the markup for what is really an encoding
  // fault; and an event that spans the bad byte must not be handed out.
  const bool encoding_fault = event.ok() ? pos_ > bad_utf8_ : event.error().offset > bad_utf8_;
  if (encoding_fault) {
    failed_ = error_at(bad_utf8_, "bytes that are not UTF-8").error;
    return fail(*failed_);
  }
  if (!event.ok()) failed_ = event.error();
  return event;
}

Result<XmlEvent, XmlError> XmlReader::read_event() {
  // `pos_` stays at the end, so every later call answers Eof too.
  if (pos_ >= doc_.size()) return XmlEvent{};
  switch (doc_[pos_]) {
    case '<':
      return read_markup();
    case '&':
      return read_reference();
    default:
      return read_text();
  }
}

Result<XmlEvent, XmlError> XmlReader::read_text() {
  // Only reached when the current byte is neither "<" nor "&", so the text is never empty.
  std::size_t end = doc_.find_first_of("<&", pos_);
  if (end == std::string_view::npos) end = doc_.size();
  const std::string_view content = doc_.substr(pos_, end - pos_);
  pos_ = end;
  return XmlEvent{XmlEventKind::Text, {}, normalized(content), {}};
}

Result<XmlEvent, XmlError> XmlReader::read_reference() {
  const std::size_t start = pos_;
  std::size_t i = start + 1;
  // Digits are only checked to be digits; their value is left to the caller. Only a lowercase "x"
  // marks hex, so "&#X41;" is a malformed reference.
  if (i < doc_.size() && doc_[i] == '#') {
    ++i;
    const bool hex = i < doc_.size() && doc_[i] == 'x';
    if (hex) ++i;
    const std::size_t digits = i;
    while (i < doc_.size() && is_digit(doc_[i], hex)) ++i;
    if (i == digits) return error_at(start, "malformed character reference");
  } else {
    if (i >= doc_.size() || !is_name_start(doc_[i])) return error_at(start, "\"&\" that starts no reference");
    while (i < doc_.size() && is_name_char(doc_[i])) ++i;
  }
  if (i >= doc_.size() || doc_[i] != ';') return error_at(start, "reference without its closing \";\"");
  pos_ = i + 1;
  // The name is what lies between "&" and ";": "&#x41;" gives "#x41".
  return XmlEvent{XmlEventKind::Reference, doc_.substr(start + 1, i - start - 1), {}, {}};
}

Result<XmlEvent, XmlError> XmlReader::read_markup() {
  // A "<" as the last byte cannot begin any markup.
  if (pos_ + 1 >= doc_.size()) return error_at(pos_, "unexpected end inside markup");
  switch (doc_[pos_ + 1]) {
    case '/':
      return read_end_tag();
    case '!':
      return read_bang();
    case '?':
      return read_question();
    default:
      return read_start_tag();
  }
}

Result<XmlEvent, XmlError> XmlReader::read_start_tag() {
  const std::size_t start = pos_;
  std::size_t i = start + 1;
  // `read_markup` has made sure a byte follows "<", so this read stays in bounds.
  if (!is_name_start(doc_[i])) return error_at(start, "malformed tag: no element name after \"<\"");
  while (i < doc_.size() && is_name_char(doc_[i])) ++i;
  const std::string_view name = doc_.substr(start + 1, i - start - 1);
  // The attribute view runs from just after the element name to the ">" or "/", leading spaces
  // included, ready for an XmlAttributeCursor.
  const std::size_t attributes_start = i;
  for (;;) {
    const std::size_t space_start = i;
    while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
    if (i >= doc_.size()) return error_at(start, "unexpected end inside markup");
    const char c = doc_[i];
    if (c == '>' || c == '/') {
      // "/" ends the tag only when ">" follows at once.
      if (c == '/' && (i + 1 >= doc_.size() || doc_[i + 1] != '>')) {
        if (i + 1 >= doc_.size()) return error_at(start, "unexpected end inside markup");
        return error_at(i, "malformed tag: \"/\" not followed by \">\"");
      }
      const std::string_view attributes = doc_.substr(attributes_start, i - attributes_start);
      // An empty element is never pushed on `open_`, so depth is unchanged and no End event
      // follows.
      if (c == '/') {
        pos_ = i + 2;
        return XmlEvent{XmlEventKind::Empty, local_name(name), {}, attributes};
      }
      // Checked before the push, so with 1024 elements open the next start tag fails and `open_`
      // never exceeds `max_xml_depth`.
      if (open_.size() >= max_xml_depth) {
        return error_at(start, fmt::format("elements nested deeper than {} levels", max_xml_depth));
      }
      open_.push_back(name);
      pos_ = i + 1;
      return XmlEvent{XmlEventKind::Start, local_name(name), {}, attributes};
    }
    // Each attribute must follow whitespace: in `<a b="1"c="2">` the "c" is refused at its own
    // offset.
    if (i == space_start || !is_name_start(c)) {
      return error_at(i, fmt::format("malformed tag <{}>: unexpected character", shown(name)));
    }
    const std::size_t attribute_start = i;
    while (i < doc_.size() && is_name_char(doc_[i])) ++i;
    const std::string_view attribute = doc_.substr(attribute_start, i - attribute_start);
    while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
    if (i >= doc_.size()) return error_at(start, "unexpected end inside markup");
    if (doc_[i] != '=') {
      return error_at(attribute_start, fmt::format("attribute {} without a value", shown(attribute)));
    }
    ++i;
    while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
    if (i >= doc_.size()) return error_at(start, "unexpected end inside markup");
    const char quote = doc_[i];
    if (quote != '"' && quote != '\'') {
      return error_at(i, fmt::format("value of attribute {} not in quotes", shown(attribute)));
    }
    // Only "<" is refused inside a value; ">" and "&" pass unchecked, and references stay
    // undecoded.
    const std::size_t close = doc_.find(quote, i + 1);
    if (close == std::string_view::npos) return error_at(start, "unexpected end inside markup");
    const std::string_view value = doc_.substr(i + 1, close - i - 1);
    if (const auto lt = value.find('<'); lt != std::string_view::npos) {
      return error_at(i + 1 + lt, fmt::format("\"<\" in the value of attribute {}", shown(attribute)));
    }
    i = close + 1;
  }
}

Result<XmlEvent, XmlError> XmlReader::read_end_tag() {
  const std::size_t start = pos_;
  std::size_t i = start + 2;
  if (i >= doc_.size()) return error_at(start, "unexpected end inside markup");
  if (!is_name_start(doc_[i])) return error_at(start, "malformed closing tag: no element name after \"</\"");
  while (i < doc_.size() && is_name_char(doc_[i])) ++i;
  const std::string_view name = doc_.substr(start + 2, i - start - 2);
  while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
  if (i >= doc_.size()) return error_at(start, "unexpected end inside markup");
  if (doc_[i] != '>') return error_at(i, fmt::format("malformed closing tag </{}>", shown(name)));
  if (open_.empty()) {
    return error_at(start, fmt::format("closing tag </{}> with no open element", shown(name)));
  }
  // Qualified names are compared, so `</b:x>` does not close `<a:x>` even though both local names
  // are "x".
  if (open_.back() != name) {
    return error_at(
        start, fmt::format("closing tag </{}> does not match the open element <{}>", shown(name), shown(open_.back())));
  }
  open_.pop_back();
  pos_ = i + 1;
  return XmlEvent{XmlEventKind::End, local_name(name), {}, {}};
}

Result<XmlEvent, XmlError> XmlReader::read_bang() {
  constexpr std::string_view comment_open = "<!--";
  constexpr std::string_view cdata_open = "<![CDATA[";
  constexpr std::string_view doctype_open = "<!DOCTYPE";
  const std::size_t start = pos_;
  const std::string_view rest = doc_.substr(start);
  if (rest.starts_with(comment_open)) {
    const std::size_t body = start + comment_open.size();
    const std::size_t close = doc_.find("-->", body);
    if (close == std::string_view::npos) return error_at(start, "unterminated comment");
    pos_ = close + 3;
    return XmlEvent{XmlEventKind::Comment, {}, normalized(doc_.substr(body, close - body)), {}};
  }
  if (rest.starts_with(cdata_open)) {
    const std::size_t body = start + cdata_open.size();
    const std::size_t close = doc_.find("]]>", body);
    if (close == std::string_view::npos) return error_at(start, "unterminated CDATA section");
    pos_ = close + 3;
    return XmlEvent{XmlEventKind::CData, {}, normalized(doc_.substr(body, close - body)), {}};
  }
  if (rest.starts_with(doctype_open)) return read_doctype(start);
  // A document ending inside one of the openings, as in "<![CD", counts as an unexpected end
  // rather than unknown markup.
  for (const std::string_view opening : {comment_open, cdata_open, doctype_open}) {
    if (opening.starts_with(rest)) return error_at(start, "unexpected end inside markup");
  }
  return error_at(start, "unknown markup after \"<!\"");
}

// The declaration is stepped over, never interpreted: quotes and the internal subset are only
// tracked so that a ">" inside them does not end it early.
Result<XmlEvent, XmlError> XmlReader::read_doctype(std::size_t start) {
  // 9 bytes is the length of "<!DOCTYPE"; the event's text excludes that keyword and the final
  // ">".
  const std::size_t body = start + 9;
  std::size_t i = body;
  std::size_t brackets = 0;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = doc_.find(c, i + 1);
      // A quote with no partner ends the loop, and the declaration is reported unterminated.
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (brackets > 0 && doc_.substr(i).starts_with("<!--")) {
      const std::size_t close = doc_.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
    } else if (c == '[') {
      ++brackets;
      ++i;
    } else if (c == ']') {
      // A "]" with no open "[" is stepped over without effect.
      if (brackets > 0) --brackets;
      ++i;
    } else if (c == '>' && brackets == 0) {
      pos_ = i + 1;
      return XmlEvent{XmlEventKind::DocType, {}, normalized(doc_.substr(body, i - body)), {}};
    } else {
      ++i;
    }
  }
  return error_at(start, "unterminated document type declaration");
}

Result<XmlEvent, XmlError> XmlReader::read_question() {
  const std::size_t start = pos_;
  std::size_t i = start + 2;
  if (i >= doc_.size()) return error_at(start, "unexpected end inside markup");
  if (!is_name_start(doc_[i])) return error_at(start, "processing instruction without a target");
  while (i < doc_.size() && is_name_char(doc_[i])) ++i;
  const std::string_view target = doc_.substr(start + 2, i - start - 2);
  // A target must be followed by whitespace unless "?>" comes at once, so "<?pi?>" reads but
  // "<?pi!x?>" fails.
  const std::size_t close = doc_.find("?>", i);
  if (close == std::string_view::npos) return error_at(start, "unterminated processing instruction");
  if (i < close && !is_xml_space(doc_[i])) {
    return error_at(i, fmt::format("malformed processing instruction <?{}", shown(target)));
  }
  while (i < close && is_xml_space(doc_[i])) ++i;
  pos_ = close + 2;
  const std::string_view content = normalized(doc_.substr(i, close - i));
  // Only the exact target "xml" makes a declaration; "XML" comes out as a processing instruction.
  if (target == "xml") return XmlEvent{XmlEventKind::Declaration, {}, content, {}};
  return XmlEvent{XmlEventKind::ProcessingInstruction, target, content, {}};
}

// Turns CR LF and a lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc". Text without CR is returned as
// it is. Otherwise the result views `scratch_`, which the next call overwrites.
std::string_view XmlReader::normalized(std::string_view content) {
  if (content.find('\r') == std::string_view::npos) return content;
  scratch_.clear();
  scratch_.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\r') {
      scratch_.push_back(content[i]);
    } else if (i + 1 == content.size() || content[i + 1] != '\n') {
      scratch_.push_back('\n');
    }
  }
  return scratch_;
}

// Lines are counted after the byte-order mark, and columns count bytes that are not continuation
// bytes from the line's start. Both start at 1. On a line holding "éx", offset 2 at the "x" gives
// column 2.
Fail<XmlError> XmlReader::error_at(std::size_t offset, std::string what) {
  XmlError error;
  error.offset = offset;
  const std::size_t body = doc_.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  std::size_t line_start = body;
  for (std::size_t i = body; i < offset && i < doc_.size(); ++i) {
    if (doc_[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < offset && i < doc_.size(); ++i) {
    if ((static_cast<unsigned char>(doc_[i]) & 0xC0) != 0x80) ++error.column;
  }
  error.message = fmt::format("{} at line {}, column {}", what, error.line, error.column);
  return fail(std::move(error));
}

}  // namespace quorvane::core
