#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "core/xml_reader.h"

namespace quorvane::core {
namespace {

// Documents that between them reach every kind of event and most of the reader's checks.
const std::array<std::string_view, 5> seeds = {
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<message:Structure xmlns:message=\"urn:m\" xmlns:common=\"urn:c\">\n"
    "  <message:Header><message:ID>IDREF1</message:ID></message:Header>\n"
    "  <structure:Dataflow id=\"EXR\" agencyID=\"ECB\" version=\"1.0\">\n"
    "    <common:Name xml:lang=\"en\">Exchange &amp; rates &#233;</common:Name>\n"
    "    <common:Description xml:lang='fr'><![CDATA[Taux <de> change]]></common:Description>\n"
    "    <common:Annotations><common:Annotation><common:AnnotationTitle>31/12/2023 14:00"
    "</common:AnnotationTitle></common:Annotation></common:Annotations>\n"
    "  </structure:Dataflow>\n"
    "</message:Structure>\n",
    "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\"> <!-- ]> --> ]>\n"
    "<lolz a='1' b=\"2\">&lol2;&#x1F600;&#0;&nbsp;</lolz>",
    "<?pi some data?><!-- a comment -- with dashes --><r><e/><e x='&lt;'/>text\r more\r\n</r>",
    "<a><b><c><d><e><f>deep</f></e></d></c></b></a>",
    "<x:r xmlns:x='u'>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<![CDATA[]]]]><![CDATA[>]]></x:r>",
};

const std::array<std::string_view, 16> fragments = {
    "<", "&", "]]>", "<![CDATA[", "<!--", "-->", "&#", ";", "\"", "'", ">", "/>", "</", "\r", "\xC3", "<?",
};

std::string mutate(std::string document, std::mt19937& random) {
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::size_t steps = 1 + below(4);
  for (std::size_t step = 0; step < steps; ++step) {
    const std::size_t at = document.empty() ? 0 : below(document.size() + 1);
    switch (below(6)) {
      case 0:  // flip a byte
        if (!document.empty()) document[below(document.size())] = static_cast<char>(below(256));
        break;
      case 1:  // cut the end off
        document.resize(at);
        break;
      case 2:  // insert a piece of markup
        document.insert(at, fragments[below(fragments.size())]);
        break;
      case 3:  // drop a stretch
        document.erase(at, below(16) + 1);
        break;
      case 4: {  // repeat a stretch
        const std::string stretch = document.substr(at, below(64) + 1);
        document.insert(at, stretch);
        break;
      }
      default: {  // nest deeply, opened only or opened and closed
        const std::size_t levels = below(2 * max_xml_depth);
        std::string nesting;
        for (std::size_t i = 0; i < levels; ++i) nesting += "<n>";
        if (below(2) == 0) {
          for (std::size_t i = 0; i < levels; ++i) nesting += "</n>";
        }
        document.insert(at, nesting);
        break;
      }
    }
  }
  return document;
}

// Reads the whole document from a buffer of exactly its size, so that the address sanitizer sees
// any read past its end, and checks that the reader ends and never hands out more events than the
// document has bytes.
void read_to_the_end(const std::string& document) {
  const auto buffer = std::make_unique<char[]>(document.size());
  document.copy(buffer.get(), document.size());
  const std::string_view bytes(buffer.get(), document.size());
  XmlReader reader(bytes);
  std::uint64_t checksum = 0;
  for (std::size_t events = 0;; ++events) {
    ASSERT_LE(events, bytes.size() + 1) << "the reader does not advance";
    auto event = reader.next();
    if (!event) {
      EXPECT_LE(event.error().offset, bytes.size());
      EXPECT_FALSE(event.error().message.empty());
      const auto again = reader.next();
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().offset, event.error().offset);
      return;
    }
    ASSERT_LE(reader.depth(), max_xml_depth);
    if (event->kind == XmlEventKind::Eof) {
      EXPECT_EQ(reader.next()->kind, XmlEventKind::Eof);
      break;
    }
    // Touch every byte handed out so that a view into freed or foreign memory shows.
    for (const std::string_view view : {event->name, event->text, event->attributes}) {
      for (const char c : view) checksum += static_cast<unsigned char>(c);
    }
    XmlAttributeCursor cursor(event->attributes);
    while (const auto attribute = cursor.next()) checksum += attribute->name.size() + attribute->value.size();
  }
  volatile std::uint64_t sink = checksum;
  (void)sink;
}

TEST(XmlReaderFuzz, MutatedDocumentsNeverCrashAndAlwaysEnd) {
  std::mt19937 random(20261214);
  for (const std::string_view seed : seeds) read_to_the_end(std::string(seed));
  for (int iteration = 0; iteration < 15000; ++iteration) {
    const std::string document = mutate(std::string(seeds[iteration % seeds.size()]), random);
    read_to_the_end(document);
    if (testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "iteration " << iteration;
      return;
    }
  }
}

}  // namespace
}  // namespace quorvane::core
