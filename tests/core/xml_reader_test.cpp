/*
 * Tests a pull-style XML reader by turning each event stream into one line of text and comparing
 * it with the expected line. render_event gives each event kind its own compact notation, and
 * render calls next() until Eof or the first error, which it appends as "error(message)". Table
 * tests cover well-formed documents and malformed ones with their exact messages and positions.
 * Separate tests check the error's byte offset against its line and column, that errors and Eof
 * repeat on later calls, the nesting bound at max_xml_depth, and the shortening of long names in
 * messages.
 */
#include "core/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::core {
namespace {

// Each kind has its own notation, so the expected strings can tell a CDATA section from text, or a
// reference from the text around it. Eof renders as the empty string, although render returns
// before it ever asks for Eof.
std::string render_event(const XmlEvent& event) {
  const std::string name(event.name);
  const std::string text(event.text);
  switch (event.kind) {
    case XmlEventKind::Start:
    case XmlEventKind::Empty: {
      std::string out = "<" + name;
      // The cursor walks the raw attribute text of the tag, one name and value at a time.
      XmlAttributeCursor cursor(event.attributes);
      while (const auto attribute = cursor.next()) {
        // Values are printed without quotes, so an expected "b=x>y" means the value of b is x>y.
        out += " " + std::string(attribute->name) + "=" + std::string(attribute->value);
      }
      return out + (event.kind == XmlEventKind::Empty ? "/>" : ">");
    }
    case XmlEventKind::End:
      return "</" + name + ">";
    case XmlEventKind::Text:
      return "T[" + text + "]";
    case XmlEventKind::CData:
      return "C[" + text + "]";
    case XmlEventKind::Comment:
      return "!--[" + text + "]";
    case XmlEventKind::Declaration:
      return "?xml[" + text + "]";
    case XmlEventKind::ProcessingInstruction:
      // A processing instruction shows its target as the name and the rest as text, so "<?style
      // href=...?>" becomes "?style[href=...]".
      return "?" + name + "[" + text + "]";
    case XmlEventKind::DocType:
      return "!DOCTYPE[" + text + "]";
    case XmlEventKind::Reference:
      // References are not decoded: the expected strings show "&#233;" and "&nbsp;" coming back
      // with the name as written, "#" included.
      return "&" + name + ";";
    case XmlEventKind::Eof:
      break;
  }
  return "";
}

// The whole event stream of a document on one line, ending in the error if there is one.
std::string render(std::string_view document) {
  // The reader holds a view of the document, so the string_view argument must outlive the loop,
  // which it does here.
  XmlReader reader(document);
  std::string out;
  for (;;) {
    auto event = reader.next();
    // Events read before the failure stay in the output. For example, "<a></b>" gives
    // "<a>error(closing tag </b> does not match ...)".
    if (!event) return out + "error(" + event.error().message + ")";
    if (event->kind == XmlEventKind::Eof) return out;
    out += render_event(*event);
  }
}

// Each case pairs a document with its full rendering. The name only labels the failure.
TEST(XmlReader, EventsOfWellFormedDocuments) {
  struct Case {
    const char* name;
    std::string document;
    std::string expected;
  };
  const Case cases[] = {
      {"byte-order mark skipped", "\xEF\xBB\xBF<a/>", "<a/>"},
      {"element and attribute names lose their prefix",
       "<m:Structure xmlns:m='urn:x'><c:Name xml:lang=\"en\">x</c:Name></m:Structure>",
       "<Structure m=urn:x><Name lang=en>T[x]</Name></Structure>"},
      {"a name with two colons keeps what follows the first", "<a:b:c/>", "<b:c/>"},
      {"text is not trimmed", "<a>  x \n</a>", "<a>T[  x \n]</a>"},
      {"line ends become line feeds", "<a>1\r\n2\r3\n</a>", "<a>T[1\n2\n3\n]</a>"},
      {"references are events of their own", "<a>x &amp; y&#233;&#xE9;&nbsp;</a>",
       "<a>T[x ]&amp;T[ y]&#233;&#xE9;&nbsp;</a>"},
      {"CDATA is passed on as written", "<a><![CDATA[<b>&amp; ]]]></a>", "<a>C[<b>&amp; ]]</a>"},
      {"CDATA line ends become line feeds", "<a><![CDATA[1\r\n2]]></a>", "<a>C[1\n2]</a>"},
      {"declaration, comment and processing instruction",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- note --><?style href=\"s.css\"?><a/>",
       "?xml[version=\"1.0\" encoding=\"UTF-8\"]T[\n]!--[ note ]?style[href=\"s.css\"]<a/>"},
      {"a document type is stepped over, its entities never defined",
       "<!DOCTYPE a [<!ENTITY e \"x>\"> <!-- ] > --> ]><a>&e;</a>",
       "!DOCTYPE[ a [<!ENTITY e \"x>\"> <!-- ] > --> ]]<a>&e;</a>"},
      {"attribute values as written", "<a b='x>y' c = \"1&amp;2\" d=''/>", "<a b=x>y c=1&amp;2 d=/>"},
      {"white space before the end of a tag", "<a  >\n</a\t><b />", "<a>T[\n]</a><b/>"},
      {"a document may end with elements open", "<a><b>x", "<a><b>T[x]"},
      {"an empty document has no events", "", ""},
      {"a replacement character written as itself is text", "<a>\xEF\xBF\xBD</a>", "<a>T[\xEF\xBF\xBD]</a>"},
      {"a processing instruction named like the declaration is not one", "<?xml-stylesheet x?>", "?xml-stylesheet[x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.document), c.expected) << c.name;
}

// Columns count characters, not bytes. In "<a>\xC3\xA9</b>" the two-byte é is one column, so
// "</b>" begins at column 5, although it starts at the sixth byte. When a document ends inside
// markup, the position is where that markup began: "<a b='1'" reports column 1, and "<a></a"
// reports column 4.
TEST(XmlReader, MalformedInputGivesAnErrorWithItsPosition) {
  struct Case {
    std::string document;
    std::string message;
  };
  const Case cases[] = {
      {"<a></b>", "closing tag </b> does not match the open element <a> at line 1, column 4"},
      {"<m:a></a>", "closing tag </a> does not match the open element <m:a> at line 1, column 6"},
      {"<a>\n  <b></a>", "closing tag </a> does not match the open element <b> at line 2, column 6"},
      {"<a>\xC3\xA9</b>", "closing tag </b> does not match the open element <a> at line 1, column 5"},
      {"</a>", "closing tag </a> with no open element at line 1, column 1"},
      {"<a/></a>", "closing tag </a> with no open element at line 1, column 5"},
      {"<a></a b>", "malformed closing tag </a> at line 1, column 8"},
      {"<a></ a>", "malformed closing tag: no element name after \"</\" at line 1, column 4"},
      {"<", "unexpected end inside markup at line 1, column 1"},
      {"<a", "unexpected end inside markup at line 1, column 1"},
      {"<a b", "unexpected end inside markup at line 1, column 1"},
      {"<a b =", "unexpected end inside markup at line 1, column 1"},
      {"<a b='1'", "unexpected end inside markup at line 1, column 1"},
      {"<a b='x>", "unexpected end inside markup at line 1, column 1"},
      {"<a></a", "unexpected end inside markup at line 1, column 4"},
      {"<a>x</", "unexpected end inside markup at line 1, column 5"},
      {"<!-", "unexpected end inside markup at line 1, column 1"},
      {"<?", "unexpected end inside markup at line 1, column 1"},
      {"< a>", "malformed tag: no element name after \"<\" at line 1, column 1"},
      {"<a b>", "attribute b without a value at line 1, column 4"},
      {"<a b=c>", "value of attribute b not in quotes at line 1, column 6"},
      {"<a b='<'>", "\"<\" in the value of attribute b at line 1, column 7"},
      {"<a b='1'c='2'>", "malformed tag <a>: unexpected character at line 1, column 9"},
      {"<a / >", "malformed tag: \"/\" not followed by \">\" at line 1, column 4"},
      {"<a>&</a>", "\"&\" that starts no reference at line 1, column 4"},
      {"<a>x & y</a>", "\"&\" that starts no reference at line 1, column 6"},
      {"<a>&amp</a>", "reference without its closing \";\" at line 1, column 4"},
      {"<a>&#;</a>", "malformed character reference at line 1, column 4"},
      {"<a>&#x;</a>", "malformed character reference at line 1, column 4"},
      {"<a>&#12a;</a>", "reference without its closing \";\" at line 1, column 4"},
      {"<a>&amp", "reference without its closing \";\" at line 1, column 4"},
      {"<!-- x", "unterminated comment at line 1, column 1"},
      {"<a><![CDATA[x]]", "unterminated CDATA section at line 1, column 4"},
      {"<!DOCTYPE a [ <!ENTITY x 'y'>", "unterminated document type declaration at line 1, column 1"},
      {"<!DOCTYPE a SYSTEM \"x>", "unterminated document type declaration at line 1, column 1"},
      {"<?pi x", "unterminated processing instruction at line 1, column 1"},
      {"<?>", "processing instruction without a target at line 1, column 1"},
      {"<?pi\"x\"?>", "malformed processing instruction <?pi at line 1, column 5"},
      {"<!ELEMENT a ANY>", "unknown markup after \"<!\" at line 1, column 1"},
      {"<a>\xC3(</a>", "bytes that are not UTF-8 at line 1, column 4"},
      {"<a>caf\xE9</a>", "bytes that are not UTF-8 at line 1, column 7"},
      {"<a b='\xFF'/>", "bytes that are not UTF-8 at line 1, column 7"},
      {"<a>\n\xED\xA0\x80</a>", "bytes that are not UTF-8 at line 2, column 1"},
      // The encoding fault comes first even where the markup is also wrong further on.
      {"<a>\xFF</b>", "bytes that are not UTF-8 at line 1, column 4"},
      {"\xEF\xBB\xBF</a>", "closing tag </a> with no open element at line 1, column 1"},
  };
  for (const auto& c : cases) {
    const std::string rendered = render(c.document);
    // Events rendered before the error come first in the string, so only the text from "error("
    // onwards is compared.
    const auto at = rendered.find("error(");
    // Fatal, because substr(npos) would throw if the document gave no error at all.
    ASSERT_NE(at, std::string::npos) << c.document << " gave " << rendered;
    EXPECT_EQ(rendered.substr(at), "error(" + c.message + ")") << c.document;
  }
}

TEST(XmlReader, EventsBeforeAnEncodingFaultStillComeOut) {
  // "<a>ok</a><b>" is twelve bytes, so the bad byte is column 13. The earlier events still appear,
  // which shows the encoding is not rejected for the whole document before the first event.
  EXPECT_EQ(render("<a>ok</a><b>\xFF</b>"), "<a>T[ok]</a><b>error(bytes that are not UTF-8 at line 1, column 13)");
}

TEST(XmlReader, ErrorPositionCountsCharactersAndBytes) {
  XmlReader reader("<r>\n\xC3\xA9\xC3\xA9<x></y></r>");
  Result<XmlEvent, XmlError> event = reader.next();
  while (event && event->kind != XmlEventKind::Eof) event = reader.next();
  ASSERT_FALSE(event.ok());
  EXPECT_EQ(event.error().offset, 11u);
  EXPECT_EQ(event.error().line, 2u);
  EXPECT_EQ(event.error().column, 6u);
}

TEST(XmlReader, AfterAnErrorOrTheEndEveryCallAnswersTheSame) {
  // The first next() gives Start a and the second gives the mismatch. "<c/>" is never delivered,
  // because every later call repeats the same error.
  XmlReader broken("<a></b><c/>");
  ASSERT_TRUE(broken.next().ok());
  const auto first = broken.next();
  ASSERT_FALSE(first.ok());
  for (int i = 0; i < 3; ++i) {
    const auto again = broken.next();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, first.error().message);
  }

  XmlReader finished("<a/>");
  ASSERT_EQ(finished.next()->kind, XmlEventKind::Empty);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(finished.next()->kind, XmlEventKind::Eof);
}

TEST(XmlReader, NestingIsBounded) {
  // The helper builds `levels` opening "<a>" tags followed by as many closing ones.
  const auto nested = [](std::size_t levels) {
    std::string document;
    for (std::size_t i = 0; i < levels; ++i) document += "<a>";
    for (std::size_t i = 0; i < levels; ++i) document += "</a>";
    return document;
  };
  // Exactly max_xml_depth levels must read without error.
  const std::string deepest = render(nested(max_xml_depth));
  EXPECT_EQ(deepest.find("error("), std::string::npos);

  const std::string too_deep_document = nested(max_xml_depth + 1);
  XmlReader reader(too_deep_document);
  // The first max_xml_depth calls each return one Start event, which brings the depth to the
  // bound.
  for (std::size_t i = 0; i < max_xml_depth; ++i) ASSERT_TRUE(reader.next().ok());
  EXPECT_EQ(reader.depth(), max_xml_depth);
  const auto too_deep = reader.next();
  ASSERT_FALSE(too_deep.ok());
  // Each "<a>" takes three columns, so the 1025th opening tag begins at column 1024 × 3 + 1 =
  // 3073. The message itself states the bound as 1024.
  EXPECT_EQ(too_deep.error().message, "elements nested deeper than 1024 levels at line 1, column 3073");
}

TEST(XmlReader, LongNamesAreShortenedInMessages) {
  // The expected text keeps the first 60 characters of the 500-character name and then adds "...".
  const std::string name(500, 'n');
  const std::string rendered = render("<a></" + name + ">");
  EXPECT_EQ(rendered, "<a>error(closing tag </" + name.substr(0, 60) +
                          "...> does not match the open element <a> at line 1, column 4)");
}

}  // namespace
}  // namespace quorvane::core
