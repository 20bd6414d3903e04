/*
 * Builds SDMX-ML structure messages as strings around hand-written Dataflow elements, reads them
 * with read_sdmx_dataflows and read_dataflow_records, and compares the results line by line. The
 * helper read runs the parser with one fixed config whose page builder is example_page_url. It
 * checks the fields no dataflow fills and flattens each dataset with render, so each check case is
 * just a body and the lines it must give. A failure becomes a single line starting with "failure:
 * ". The cases cover the choice of name and description by language, text decoding, attribute
 * rules, the LAST_UPDATE annotation, dropping dataflows by page, parse failures and a listing read
 * from disk.
 */
#include "sources/sdmx.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sources/registry.h"

namespace quorvane::sources {
namespace {

// Publisher text handed to the parser; read checks that every dataset carries exactly this text as
// its publisher.
constexpr std::string_view agency_text = "Example Statistics Office";

// Leaves out the dataflows whose id starts with SKIP; the agency NOLINK gets a page that is no web
// link, which the builder refuses.
std::optional<std::string> example_page_url(std::string_view agency, std::string_view id) {
  // A null result drops that one dataflow without failing the read; PageUrlLeavesDataflowsOut
  // relies on this SKIP prefix.
  if (id.starts_with("SKIP")) return std::nullopt;
  // Only the agency decides this, so every dataflow of NOLINK is dropped whatever its id.
  if (agency == "NOLINK") return "mailto:office@example.org";
  // Agency and id are joined unescaped, so an empty agency gives a double slash ("a dataflow
  // without agency") and an id written with &amp; keeps it in the link.
  return "https://data.example.org/" + std::string(agency) + "/" + std::string(id);
}

// A structure message as statistics offices send it, around the given dataflows. The header's
// sender has a Name of its own, which belongs to no dataflow.
std::string message(std::string_view dataflows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<mes:Structure xmlns:mes=\"urn:sdmx:message\" xmlns:str=\"urn:sdmx:structure\" "
         "xmlns:com=\"urn:sdmx:common\">\n"
         "<mes:Header><mes:ID>ID1</mes:ID><mes:Sender id=\"X\"><com:Name xml:lang=\"en\">Sender</com:Name>"
         "</mes:Sender></mes:Header>\n"
         "<mes:Structures><str:Dataflows>\n" +
         std::string(dataflows) + "\n</str:Dataflows></mes:Structures></mes:Structure>\n";
}

// One dataflow A of agency X around the given content.
std::string dataflow(std::string_view content) {
  // The start tag written here is 48 bytes long, so the content begins at column 49 of its line;
  // the columns expected in Failures are counted from this.
  return "<str:Dataflow id=\"A\" agencyID=\"X\" version=\"1.0\">" + std::string(content) + "</str:Dataflow>";
}

// Writes one Annotation with its title before its type; the "type before its title" case writes
// the other order by hand.
std::string annotation(std::string_view title, std::string_view type) {
  return "<com:Annotations><com:Annotation><com:AnnotationTitle>" + std::string(title) +
         "</com:AnnotationTitle><com:AnnotationType>" + std::string(type) +
         "</com:AnnotationType></com:Annotation></com:Annotations>";
}

// title | url | description | updated, with "-" for an absent field.
std::string render(const core::Dataset& dataset) {
  // value_or shows an absent field as "-", while an empty string would show as nothing, so the
  // expected lines tell absent from empty.
  return dataset.title + " | " + dataset.url + " | " + dataset.description.value_or("-") + " | " +
         dataset.updated.value_or("-");
}

// The rendered records, or the failure's text.
std::vector<std::string> read(std::string_view body) {
  // Every case uses this one config, so the link and publisher in each expected line come from
  // example_page_url and agency_text.
  auto datasets = read_sdmx_dataflows(body, {"https://data.example.org/dataflow", agency_text, example_page_url});
  if (!datasets) {
    // Every failure these tests provoke, malformed XML as well as a message with no usable
    // dataflow, is expected to be of the Shape kind.
    EXPECT_EQ(datasets.error().kind(), core::FailureKind::Kind::Shape);
    return {"failure: " + datasets.error().text()};
  }
  std::vector<std::string> lines;
  for (const auto& dataset : *datasets) {
    EXPECT_EQ(dataset.publisher, std::string(agency_text)) << dataset.title;
    // The rendered line has no place for these fields, so they are checked here to be absent on
    // every record.
    EXPECT_FALSE(dataset.doi || dataset.license || dataset.size_bytes || dataset.popularity) << dataset.title;
    EXPECT_TRUE(dataset.aliases.empty()) << dataset.title;
    lines.push_back(render(dataset));
  }
  return lines;
}

// One check entry: a label shown on a mismatch, the Dataflow elements that message wraps, and the
// lines read must return for them.
struct Case {
  const char* name;
  std::string dataflows;
  std::vector<std::string> expected;
};

void check(const std::vector<Case>& cases) {
  // Each body goes through message first, so cases hold only Dataflow elements; the case name is
  // streamed into any failing expectation.
  for (const auto& c : cases) EXPECT_EQ(read(message(c.dataflows)), c.expected) << c.name;
}

// The link example_page_url gives for dataflow A of agency X, which is what the dataflow helper
// writes.
const std::string page_a = "https://data.example.org/X/A";

// Title rule pinned down here: a name with lang "en" or with no lang replaces the choice so far,
// so the last such name wins. Among other languages, "en-GB" included, the first seen stays. Names
// of only white space are passed over, the chosen name is trimmed, and with no usable name the id
// becomes the title.
TEST(SdmxDataflows, NamesAndLanguages) {
  check({
      {"English after French wins",
       dataflow("<com:Name xml:lang=\"fr\">Taux</com:Name><com:Name xml:lang=\"en\">Rates</com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"English before French stays",
       dataflow("<com:Name xml:lang=\"en\">Rates</com:Name><com:Name xml:lang=\"fr\">Taux</com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"the first of two other languages stays",
       dataflow("<com:Name xml:lang=\"de\">Kurse</com:Name><com:Name xml:lang=\"fr\">Taux</com:Name>"),
       {"Kurse | " + page_a + " | A | -"}},
      {"the last English name wins",
       dataflow("<com:Name xml:lang=\"en\">First</com:Name><com:Name xml:lang=\"en\">Second</com:Name>"),
       {"Second | " + page_a + " | A | -"}},
      {"a name without a language counts as English",
       dataflow("<com:Name xml:lang=\"fr\">Taux</com:Name><com:Name>Rates</com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"a regional English code is another language",
       dataflow("<com:Name xml:lang=\"de\">Kurse</com:Name><com:Name xml:lang=\"en-GB\">Rates</com:Name>"),
       {"Kurse | " + page_a + " | A | -"}},
      {"a name of white space changes nothing",
       dataflow("<com:Name xml:lang=\"en\">Rates</com:Name><com:Name xml:lang=\"en\"> \n\t </com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"the name is trimmed",
       dataflow("<com:Name>\n   Exchange rates \n</com:Name>"),
       {"Exchange rates | " + page_a + " | A | -"}},
      {"without a name the id is the title", dataflow(""), {"A | " + page_a + " | A | -"}},
      {"a self-closing name is no name", dataflow("<com:Name xml:lang=\"en\"/>"), {"A | " + page_a + " | A | -"}},
  });
}

// With no Description element, the id becomes the description. A Description with empty text gives
// none, and a self-closing one counts as missing. RecordsAsRead shows the record holding null in
// the first case and an empty string in the second. Runs of white space, line breaks included,
// collapse to one space, and an English description beats an earlier French one.
TEST(SdmxDataflows, Descriptions) {
  // 400 characters: the expected description is the first 320 followed by "...", while the link
  // keeps the full id.
  const std::string long_id(400, 'L');
  check({
      {"without a Description the id describes the dataflow",
       dataflow("<com:Name>Rates</com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"an empty Description leaves none",
       dataflow("<com:Name>Rates</com:Name><com:Description xml:lang=\"en\"></com:Description>"),
       {"Rates | " + page_a + " | - | -"}},
      {"a self-closing Description counts as none",
       dataflow("<com:Name>Rates</com:Name><com:Description xml:lang=\"en\"/>"),
       {"Rates | " + page_a + " | A | -"}},
      {"English description after French",
       dataflow("<com:Description xml:lang=\"fr\">Taux</com:Description>"
                "<com:Description xml:lang=\"en\">Daily rates</com:Description>"),
       {"A | " + page_a + " | Daily rates | -"}},
      {"a description in another language only",
       dataflow("<com:Description xml:lang=\"fr\">Taux quotidiens</com:Description>"),
       {"A | " + page_a + " | Taux quotidiens | -"}},
      {"a description over lines becomes one line",
       dataflow("<com:Description>Daily\n   reference\r\n rates</com:Description>"),
       {"A | " + page_a + " | Daily reference rates | -"}},
      {"a long id is clipped as description",
       "<str:Dataflow id=\"" + long_id + "\" agencyID=\"X\"><com:Name>Long</com:Name></str:Dataflow>",
       {"Long | https://data.example.org/X/" + long_id + " | " + long_id.substr(0, 320) + "... | -"}},
  });
}

// Text is decoded as XML: the five predefined entities, decimal and hexadecimal character
// references written out as UTF-8 bytes, and CDATA kept as plain text. A reference to a control
// character, a surrogate, a value past the Unicode range or an undeclared named entity becomes one
// space. Comments and processing instructions vanish without leaving a space, so the text on both
// sides joins.
TEST(SdmxDataflows, ReferencesAndCdata) {
  check({
      {"the ampersand",
       dataflow("<com:Name>Trade &amp; industry</com:Name>"),
       {"Trade & industry | " + page_a + " | A | -"}},
      {"quotes and comparison signs",
       dataflow("<com:Name>&quot;Core&quot; &apos;index&apos; 1 &lt; 2 &gt; 0</com:Name>"),
       {"\"Core\" 'index' 1 < 2 > 0 | " + page_a + " | A | -"}},
      {"numeric references decode to their character",
       dataflow("<com:Name>Caf&#233; &#x4E2D;&#x56FD; &#128200;</com:Name>"),
       {"Caf\xC3\xA9 \xE4\xB8\xAD\xE5\x9B\xBD \xF0\x9F\x93\x88 | " + page_a + " | A | -"}},
      {"references to a control, a surrogate or beyond Unicode become a space",
       dataflow("<com:Name>a&#7;b&#xD800;c&#x110000;d&#99999999999;e</com:Name>"),
       {"a b c d e | " + page_a + " | A | -"}},
      {"entities only a DTD could define become a space",
       dataflow("<com:Name>GDP&nbsp;growth&e;</com:Name>"),
       {"GDP growth | " + page_a + " | A | -"}},
      {"references in descriptions",
       dataflow("<com:Description>Donn&#233;es &amp; m&#233;tadonn&#233;es</com:Description>"),
       {"A | " + page_a +
        " | Donn\xC3\xA9"
        "es & m\xC3\xA9tadonn\xC3\xA9"
        "es | -"}},
      {"a name in CDATA is kept",
       dataflow("<com:Name><![CDATA[Rates & prices]]></com:Name>"),
       {"Rates & prices | " + page_a + " | A | -"}},
      {"CDATA between text",
       dataflow("<com:Description>Consumer <![CDATA[price]]> index</com:Description>"),
       {"A | " + page_a + " | Consumer price index | -"}},
      {"comments and processing instructions inside a name leave no trace",
       dataflow("<com:Name>Ra<!-- x -->tes<?pi y?></com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
  });
}

// Elements and attributes are matched by their local name, whatever the prefix or none. A
// self-closing Dataflow, or one with a missing or empty id, makes no record. The first attribute
// named id or agencyID (prefixed or not) is used and later ones are ignored; agencyID2 does not
// count as agencyID. A dataflow without agency still gets a record, with an empty agency in its
// link. A Name before any Dataflow belongs to none.
TEST(SdmxDataflows, ElementsAndAttributes) {
  // In the "taken as written" case, the page builder receives the id still holding &amp;, as the
  // link shows, while the title and description show it decoded.
  check({
      {"names without prefixes and with other prefixes",
       "<Dataflow id=\"A\" agencyID=\"X\"><c:Name xmlns:c=\"urn:c\">Plain</c:Name></Dataflow>",
       {"Plain | " + page_a + " | A | -"}},
      {"a self-closing dataflow gives no record",
       "<str:Dataflow id=\"B\" agencyID=\"X\"/>" + dataflow("<com:Name>Rates</com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"a dataflow without id or with an empty one is skipped",
       "<str:Dataflow agencyID=\"X\"><com:Name>None</com:Name></str:Dataflow>"
       "<str:Dataflow id=\"\" agencyID=\"X\"><com:Name>Empty</com:Name></str:Dataflow>" +
           dataflow("<com:Name>Rates</com:Name>"),
       {"Rates | " + page_a + " | A | -"}},
      {"the first id and agency attributes count, prefixed or not",
       "<str:Dataflow version=\"1\" s:id=\"A\" agencyID=\"X\" id=\"Z\" agencyID2=\"Y\"/>"
       "<str:Dataflow s:id=\"A\" s:agencyID=\"X\" agencyID=\"Y\" id=\"Z\"></str:Dataflow>",
       {"A | " + page_a + " | A | -"}},
      {"a dataflow without agency",
       "<str:Dataflow id=\"A\"/><str:Dataflow id=\"A\"></str:Dataflow>",
       {"A | https://data.example.org//A | A | -"}},
      {"attribute values are taken as written",
       "<str:Dataflow id=\"A&amp;B\" agencyID=\"X\"></str:Dataflow>",
       {"A&B | https://data.example.org/X/A&amp;B | A&B | -"}},
      {"names outside a dataflow are no one's",
       "<com:Name>Stray</com:Name>" + dataflow(""),
       {"A | " + page_a + " | A | -"}},
  });
}

// The date comes from an Annotation whose trimmed type is exactly LAST_UPDATE. Its trimmed title
// must start with a two-digit day, a two-digit month and a four-digit year, separated by slashes.
// The year must be followed by the end of the text or white space, and the result is written
// year-month-day. Day is only kept within 1 to 31 and month within 1 to 12, so 31/02/2024 gives
// 2024-02-31.
TEST(SdmxDataflows, LastUpdateAnnotation) {
  struct DateCase {
    const char* title;
    const char* updated;
  };
  // Each title is tried alone in a LAST_UPDATE annotation. For example, "31/12/2023 14:00" reads
  // 31 as day and 12 as month and gives 2023-12-31, while "1/2/2024" fails on the one-digit day
  // and "01/01/20245" on the fifth year digit.
  const DateCase dates[] = {
      {"01/02/2024", "2024-02-01"},
      {"31/12/2023 14:00", "2023-12-31"},
      {"  31/12/2023\t14:00:00 ", "2023-12-31"},
      {"31/02/2024", "2024-02-31"},
      {"2024-02-01", "-"},
      {"1/2/2024", "-"},
      {"00/01/2024", "-"},
      {"32/01/2024", "-"},
      {"01/13/2024", "-"},
      {"01/00/2024", "-"},
      {"01/01/24", "-"},
      {"01/01/20245", "-"},
      {"01/01/", "-"},
      {"01/01", "-"},
      {"", "-"},
  };
  for (const auto& d : dates) {
    EXPECT_EQ(read(message(dataflow(annotation(d.title, "LAST_UPDATE")))),
              std::vector<std::string>{"A | " + page_a + " | A | " + d.updated})
        << d.title;
  }

  // The title is read when the type is matched, so a title that comes after its type is not yet
  // there and the buffer is empty. A later LAST_UPDATE overwrites the date even when its own title
  // yields none. References in the title are decoded before the date is parsed, and the type must
  // match in case.
  check({
      {"the type is trimmed",
       dataflow(annotation("01/02/2024", " LAST_UPDATE\n")),
       {"A | " + page_a + " | A | 2024-02-01"}},
      {"other types leave no date",
       dataflow(annotation("01/02/2024", "RELEASE_CALENDAR")),
       {"A | " + page_a + " | A | -"}},
      {"the type's case counts", dataflow(annotation("01/02/2024", "last_update")), {"A | " + page_a + " | A | -"}},
      {"a type before its title reads the cleared title",
       dataflow(annotation("01/02/2024", "OTHER") +
                "<com:Annotation><com:AnnotationType>LAST_UPDATE</com:AnnotationType>"
                "<com:AnnotationTitle>05/06/2024</com:AnnotationTitle></com:Annotation>"),
       {"A | " + page_a + " | A | -"}},
      {"a later LAST_UPDATE replaces an earlier one, also with none",
       dataflow(annotation("01/02/2024", "LAST_UPDATE") + annotation("not a date", "LAST_UPDATE")),
       {"A | " + page_a + " | A | -"}},
      {"the title may hold references",
       dataflow(annotation("01&#47;02&#x2F;2024", "LAST_UPDATE")),
       {"A | " + page_a + " | A | 2024-02-01"}},
  });
}

// Dataflows whose builder gives no link, or a link that is not a web link, are dropped one by one
// and the rest keep their order. The self-closing first ONE gives nothing, so ONE appears once.
// Dropping all of them is an empty success, whereas Failures shows that a message with no readable
// Dataflow fails.
TEST(SdmxDataflows, PageUrlLeavesDataflowsOut) {
  check({
      {"only the dataflow without a page is left out, the others keep their order",
       "<str:Dataflow id=\"ONE\" agencyID=\"X\"/>"
       "<str:Dataflow id=\"ONE\" agencyID=\"X\"></str:Dataflow>"
       "<str:Dataflow id=\"SKIP_TWO\" agencyID=\"X\"></str:Dataflow>"
       "<str:Dataflow id=\"THREE\" agencyID=\"X\"></str:Dataflow>",
       {"ONE | https://data.example.org/X/ONE | ONE | -", "THREE | https://data.example.org/X/THREE | THREE | -"}},
      {"a page that is no web link leaves the dataflow out",
       "<str:Dataflow id=\"A\" agencyID=\"NOLINK\"></str:Dataflow>" + dataflow(""),
       {"A | " + page_a + " | A | -"}},
      {"every dataflow left out gives an empty list, not a failure",
       "<str:Dataflow id=\"SKIP1\" agencyID=\"X\"></str:Dataflow>"
       "<str:Dataflow id=\"A\" agencyID=\"NOLINK\"></str:Dataflow>",
       {}},
  });
}

TEST(SdmxDataflows, Failures) {
  const auto failure = [](std::string_view body) {
    const auto lines = read(body);
    return lines.size() == 1 ? lines[0] : std::string("not a failure");
  };
  EXPECT_EQ(failure(message(dataflow("<com:Name>Rates</com:Name>") + dataflow("<com:Name>Rates</com:Description>"))),
            "failure: bad SDMX-ML: closing tag </com:Description> does not match the open element <com:Name> "
            "at line 5, column 153");
  // "<a></a>" fills columns 1 to 7, so "</b>", with nothing left open, starts at column 8.
  EXPECT_EQ(failure("<a></a></b>"), "failure: bad SDMX-ML: closing tag </b> with no open element at line 1, column 8");
  // The start tag (48), <com:Name> (10) and "Caf" (3) put the offending byte at 48 + 10 + 3 + 1 =
  // 62.
  EXPECT_EQ(failure(message(dataflow("<com:Name>Caf\xE9</com:Name>"))),
            "failure: bad SDMX-ML: bytes that are not UTF-8 at line 5, column 62");
  // A bare & is an error rather than a literal character; 48 + 10 + "Rates " (6) + 1 places it at
  // column 65.
  EXPECT_EQ(failure(message(dataflow("<com:Name>Rates & prices</com:Name>"))),
            "failure: bad SDMX-ML: \"&\" that starts no reference at line 5, column 65");

  // Four inputs with no readable Dataflow all fail with the same text: an empty Dataflows list, an
  // empty body, a self-closing Dataflow only, and a Dataflow without id.
  EXPECT_EQ(failure(message("")), "failure: no Dataflow elements");
  EXPECT_EQ(failure(""), "failure: no Dataflow elements");
  EXPECT_EQ(failure(message("<str:Dataflow id=\"A\" agencyID=\"X\"/>")), "failure: no Dataflow elements");
  EXPECT_EQ(failure(message("<str:Dataflow agencyID=\"X\"><com:Name>R</com:Name></str:Dataflow>")),
            "failure: no Dataflow elements");
}

TEST(SdmxDataflows, DocumentEdges) {
  // The same message with three bytes put before it still reads to the same single line.
  EXPECT_EQ(read("\xEF\xBB\xBF" + message(dataflow(""))), std::vector<std::string>{"A | " + page_a + " | A | -"});
  // A message cut short keeps the dataflows it finished.
  EXPECT_EQ(read("<S><Dataflow id=\"A\" agencyID=\"X\"></Dataflow><Dataflow id=\"B\" agencyID=\"X\"><Name>b"),
            std::vector<std::string>{"A | " + page_a + " | A | -"});
  // A dataflow inside a dataflow replaces the unfinished outer one.
  EXPECT_EQ(read("<Dataflow id=\"OUTER\" agencyID=\"X\"><Name>o</Name><Dataflow id=\"A\" agencyID=\"X\">"
                 "</Dataflow></Dataflow>"),
            std::vector<std::string>{"A | " + page_a + " | A | -"});
}

// read_dataflow_records gives the raw records before any page link or publisher, with the five
// fields in the order the braces list them. A's self-closing Description stays null, while B's
// blank one is trimmed to an empty string. B has no agencyID, so its agency is empty, and with no
// Name its name is already its id.
TEST(SdmxDataflows, RecordsAsRead) {
  const auto records = read_dataflow_records(
      message(dataflow("<com:Name>Rates</com:Name><com:Description/>" + annotation("01/02/2024", "LAST_UPDATE")) +
              "<str:Dataflow id=\"B\"><com:Description> </com:Description></str:Dataflow>"));
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_EQ(*records, (std::vector<DataflowRecord>{
                          {"A", "X", "Rates", std::nullopt, "2024-02-01"},
                          {"B", "", "B", "", std::nullopt},
                      }));
}

// Uses the ecb_page_url builder with a config of its own. Of the two dataflows only EXR of agency
// ECB comes out, so the one of agency ECB.DISS is left out; the kept link must equal what
// ecb_page_url gives for ECB and EXR.
TEST(SdmxDataflows, CentralBankPagesLeaveDisseminationCopiesOut) {
  const SdmxConfig ecb{"https://data-api.example.org/service/dataflow", "European Central Bank", sources::ecb_page_url};
  const auto datasets = read_sdmx_dataflows(
      message("<str:Dataflow id=\"EXR\" agencyID=\"ECB\"><com:Name>Exchange Rates</com:Name></str:Dataflow>"
              "<str:Dataflow id=\"BSI\" agencyID=\"ECB.DISS\"><com:Name>Balance sheets</com:Name>"
              "</str:Dataflow>"),
      ecb);
  ASSERT_TRUE(datasets.ok()) << datasets.error();
  ASSERT_EQ(datasets->size(), 1u);
  EXPECT_EQ(datasets->front().title, "Exchange Rates");
  EXPECT_EQ(datasets->front().url, *sources::ecb_page_url("ECB", "EXR"));
  EXPECT_EQ(datasets->front().publisher, "European Central Bank");
}

// Page builder for the fixture listing: it drops every dataflow of agency NSO.DISS and links the
// others under the statistics host.
std::optional<std::string> office_page_url(std::string_view agency, std::string_view id) {
  if (agency == "NSO.DISS") return std::nullopt;
  return "https://statistics.example.org/data/" + std::string(agency) + "/" + std::string(id);
}

TEST(SdmxDataflows, StatisticsOfficeListing) {
  // Opened in binary so the parser sees the bytes unchanged; QUORVANE_TEST_DATA_DIR must be
  // defined at compile time for this line to build.
  std::ifstream file(std::string(QUORVANE_TEST_DATA_DIR) + "/sdmx/statistics_office_dataflows.xml", std::ios::binary);
  ASSERT_TRUE(file) << "test data missing";
  std::stringstream body;
  body << file.rdbuf();
  const SdmxConfig office{"https://statistics.example.org/rest/dataflow", "National Statistics Office",
                          office_page_url};
  const auto datasets = read_sdmx_dataflows(body.str(), office);
  ASSERT_TRUE(datasets.ok()) << datasets.error();

  const std::string page = "https://statistics.example.org/data/NSO/";
  // Expected lines in listing order, all linked under agency NSO. A description ending in "..."
  // has been clipped, one equal to the id stands in for a missing Description, and "-" marks no
  // description or no date.
  const std::vector<std::string> expected = {
      "Gross domestic product and main components | " + page +
          "NAMA_10_GDP | Quarterly and annual national accounts: output, expenditure and income approaches, "
          "at "
          "current prices and in chain-linked volumes. | 2026-11-14",
      "Harmonised index of consumer prices (HICP) & monthly data (index) | " + page +
          "PRC_HICP_MIDX | Indices des prix \xC3\xA0 la consommation harmonis\xC3\xA9s, donn\xC3\xA9"
          "es "
          "mensuelles | 2026-12-03",
      "Unemployment rates by sex, age & citizenship (%) | " + page + "LFSQ_URGAN | LFSQ_URGAN | 2026-02-28",
      "Nuit\xC3\xA9"
      "es dans les \xC3\xA9tablissements d'h\xC3\xA9"
      "bergement touristique | " +
          page + "TOUR_OCC_NIM | Nights spent at tourist accommodation establishments, monthly data | -",
      "Greenhouse gas emissions by source sector | " + page + "ENV_AIR_GGE | - | -",
      "Bev\xC3\xB6lkerung am 1. Januar nach Alter und Geschlecht | " + page +
          "DEMO_PJAN | Population on 1 January: the number of persons having their usual residence in the "
          "country on 1 January of the respective year. When usually resident population is not available, "
          "countries may report legal or registered residents. The series covers all regions at the most "
          "detailed level of the territorial... | -",
      "EDUC_UOE_ENRA | " + page + "EDUC_UOE_ENRA | Pupils and students enrolled by education level, sex and age | -",
  };
  std::vector<std::string> lines;
  for (const auto& dataset : *datasets) {
    EXPECT_EQ(dataset.publisher, "National Statistics Office");
    lines.push_back(render(dataset));
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quorvane::sources
