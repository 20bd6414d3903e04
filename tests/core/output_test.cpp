/*
 * Tests the output helpers in several groups. Case tables check how a width is picked from a
 * terminal flag, the COLUMNS text and the terminal's own size, and how text is wrapped into lines.
 * Other tests check how JSON documents are written, how single JSON fields are set, and how an
 * errno becomes an error. The last test checks when a URL is wrapped in a terminal hyperlink.
 * CaptureFd takes over descriptor 1 as either a non-terminal or a terminal, so the same call can
 * be checked both ways.
 */
#include "core/output.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/capture.h"

namespace quorvane::core {
namespace {

using testing::CaptureFd;
using testing::ScopedEnv;

// Off a terminal the result is always empty, even with COLUMNS set. On a terminal, COLUMNS counts
// only as plain digits with at most one leading '+', and "0" gives 0. A leading space, a suffix, a
// minus, an empty string, a lone '+', a doubled '+' or a number too big to fit all fall back to
// the terminal size, which may itself be empty.
TEST(OutputWidth, ColumnsOnlyCountsOnATerminal) {
  struct Case {
    bool tty;
    const char* columns;
    std::optional<std::size_t> terminal;
    std::optional<std::size_t> expected;
  };
  // A named empty optional lets the table spell "no width" inside braced rows.
  const std::optional<std::size_t> none;
  const Case cases[] = {
      {false, "100", 80, none},
      {true, "100", 80, 100},
      {true, "+100", 80, 100},
      {true, "0", 80, 0},
      {true, " 100", 80, 80},
      {true, "100cols", 80, 80},
      {true, "-100", 80, 80},
      {true, "", 80, 80},
      {true, "+", 80, 80},
      {true, "++5", 80, 80},
      {true, "99999999999999999999", 80, 80},
      {true, nullptr, 80, 80},
      {true, nullptr, none, none},
      {true, "abc", none, none},
  };
  // A null COLUMNS pointer is printed as "(unset)", because streaming a null char pointer would be
  // undefined.
  for (const auto& c : cases) {
    EXPECT_EQ(output_width_from(c.tty, c.columns, c.terminal), c.expected)
        << (c.columns ? c.columns : "(unset)") << " tty=" << c.tty;
  }
}

// Descriptor 1 is captured without a terminal, so COLUMNS is ignored and no width is reported.
TEST(OutputWidth, AbsentInAPipeEvenWithColumns) {
  ScopedEnv columns("COLUMNS", "100");
  CaptureFd capture(1);
  EXPECT_EQ(output_width(), std::nullopt);
}

// On a captured terminal the leading '+' is accepted, and "+42" gives 42.
TEST(OutputWidth, ColumnsOnARealTerminal) {
  ScopedEnv columns("COLUMNS", "+42");
  CaptureFd capture(1, CaptureFd::Target::Terminal);
  EXPECT_EQ(output_width(), 42u);
}

// "one two six" at width 7 keeps "one two" together, since it is exactly 7 long; at 6 each word
// stands alone. A word longer than the width keeps its own line unbroken. Blank text gives one
// empty line. With a width, tabs, newlines and runs of spaces fold into single spaces. Width 0
// puts every word on its own line, and no width leaves the text untouched.
TEST(WrapText, WordsFillLinesUpToTheWidth) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<std::size_t> width;
    Lines expected;
  };
  const std::string long_word(30, 'w');
  const Case cases[] = {
      {"one two six", 7, {"one two", "six"}},
      {"one two six", 6, {"one", "two", "six"}},
      {long_word + " a", 10, {long_word, "a"}},
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"  spaced \t out\nwords  ", 100, {"spaced out words"}},
      {"a b c", 0, {"a", "b", "c"}},
      {"keep   as  is", std::nullopt, {"keep   as  is"}},
      {"", std::nullopt, {""}},
      // Lengths count characters, not bytes: five two-byte letters fit in five columns.
      {"\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9", 6, {"\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9"}},
      // A no-break space and an ideographic space separate words.
      {"a\xc2\xa0"
       "b\xe3\x80\x80"
       "c",
       1,
       {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.expected) << c.text;
}

// Plain json sorts its keys, so "a", "b", "schema" come out in that order whatever the build
// order. Into a pipe with Auto the document is one line; on a terminal it is indented by two
// spaces. Never keeps colour escapes out of the compared text.
TEST(JsonDocument, CompactInAPipePrettyOnATerminal) {
  nlohmann::json doc = {{"schema", "quorvane-test/1"}, {"b", nlohmann::json::array()}, {"a", {{"x", 1}}}};
  {
    CaptureFd capture(1);
    ASSERT_TRUE(print_json_document(ColorChoice::Auto, doc));
    EXPECT_EQ(capture.text(), "{\"a\":{\"x\":1},\"b\":[],\"schema\":\"quorvane-test/1\"}\n");
  }
  CaptureFd capture(1, CaptureFd::Target::Terminal);
  ASSERT_TRUE(print_json_document(ColorChoice::Never, doc));
  EXPECT_EQ(capture.text(), "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": [],\n  \"schema\": \"quorvane-test/1\"\n}\n");
}

// ordered_json keeps insertion order, and 0.1 + 0.2 is printed at full round-trip precision.
TEST(JsonDocument, OrderedDocumentsKeepDeclarationOrder) {
  nlohmann::ordered_json doc;
  doc["schema"] = "quorvane-search/1";
  doc["query"] = "q";
  doc["count"] = 0.1 + 0.2;
  std::string out;
  write_json_compact(doc, out);
  EXPECT_EQ(out, "{\"schema\":\"quorvane-search/1\",\"query\":\"q\",\"count\":0.30000000000000004}");
}

// The stray 0xff byte becomes the Unicode replacement character instead of raising, and NaN is
// written as null.
TEST(JsonDocument, InvalidUtf8AndNonFiniteNumbersNeverThrow) {
  nlohmann::json doc = {{"bad", std::string("a\xff"
                                            "b")},
                        {"nan", std::nan("")}};
  std::string out;
  write_json_compact(doc, out);
  EXPECT_EQ(out,
            "{\"bad\":\"a\xef\xbf\xbd"
            "b\",\"nan\":null}");
}

// set_json_text overwrites the "a" set just before it. set_json_opt writes null for an empty
// optional and the string otherwise.
TEST(JsonFields, SettersWriteTextOrNull) {
  nlohmann::json object = nlohmann::json::object();
  set_json_field(object, "a", "x");
  set_json_text(object, "a", "y");
  set_json_opt(object, "b", std::nullopt);
  set_json_opt(object, "c", std::string("z"));
  EXPECT_EQ(object.dump(), "{\"a\":\"y\",\"b\":null,\"c\":\"z\"}");
}

// Only EPIPE is treated as closed standard output. Other errors keep the system's text for the
// errno in their message.
TEST(ErrorFromIo, OnlyABrokenPipeIsMarkedAsClosedOutput) {
  EXPECT_TRUE(error_from_io(EPIPE).is_stdout_closed());
  EXPECT_FALSE(error_from_io(ENOSPC).is_stdout_closed());
  EXPECT_NE(error_from_io(ENOSPC).message().find("No space left on device"), std::string::npos);
}

// Off a terminal even Always gives the bare URL. On a terminal, Never also gives it bare, while
// Always and Auto wrap the text in the OSC 8 open and close sequences with the URL as the link.
TEST(Hyperlink, OnlyOnAColourTerminal) {
  ScopedEnv term("TERM", "xterm");
  ScopedEnv no_color("NO_COLOR", nullptr);
  const std::string url = "https://data.example/x";
  {
    CaptureFd capture(1);
    EXPECT_EQ(terminal_hyperlink(ColorChoice::Always, url), url);
  }
  CaptureFd capture(1, CaptureFd::Target::Terminal);
  EXPECT_EQ(terminal_hyperlink(ColorChoice::Never, url), url);
  EXPECT_EQ(terminal_hyperlink(ColorChoice::Always, url),
            "\x1b]8;;https://data.example/x\x1b\\https://data.example/x\x1b]8;;\x1b\\");
  EXPECT_EQ(terminal_hyperlink(ColorChoice::Auto, url),
            "\x1b]8;;https://data.example/x\x1b\\https://data.example/x\x1b]8;;\x1b\\");
}

}  // namespace
}  // namespace quorvane::core
