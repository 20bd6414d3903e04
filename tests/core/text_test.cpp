/*
 * Pins the text helpers that shape remote data for display. clean_text turns any bytes into one
 * trimmed plain line: ill-formed UTF-8 is replaced, tags and invisible characters are removed, and
 * a fixed set of character references is decoded in a single pass. Controls and runs of white
 * space then become single spaces. Other tests fix clip_text, take_chars, strip_invisible,
 * normalize_date, extract_doi, json_text_at, utf8_lossy and the character-class and ASCII helpers.
 * A seeded random test checks that clean_text's output already obeys the rules the other helpers
 * enforce.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::core {
namespace {

using nlohmann::json;

// The three bytes expected wherever ill-formed input is replaced; the tests add one copy per
// replaced piece.
const std::string fffd = "\xEF\xBF\xBD";

struct TextCase {
  std::string input;
  std::string expected;
};

void expect_clean(const std::vector<TextCase>& cases) {
  // The input is printed with each failure so the failing table entry can be found.
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.input), c.expected) << "input: " << c.input;
}

TEST(CleanText, PlainTitleIsCopiedAsItIs) {
  expect_clean({
      {"Ocean temperature 1990-2020 (monthly)", "Ocean temperature 1990-2020 (monthly)"},
      {"a>b; c=d \"quoted\" 'x' ~!@#$%^*()", "a>b; c=d \"quoted\" 'x' ~!@#$%^*()"},
      {"", ""},
  });
}

// A tag opens only at "<" followed by a letter, "/" or "!", and ends at the first ">". It becomes
// a single space that trimming and collapsing then absorb. A "<" before a space, digit, ">" or
// non-letter stays, and an unclosed tag runs to the end of the text and is dropped with it.
TEST(CleanText, Tags) {
  expect_clean({
      {"one</p><p>two", "one two"},
      {"one<br>two", "one two"},
      {"one<br/>two", "one two"},
      {"ab<i>c</i>d", "ab c d"},
      {"<p>lead and tail</p>", "lead and tail"},
      {"<b></b>", ""},
      {"a < b > c", "a < b > c"},
      {"a > b", "a > b"},
      {"keep <span class=x", "keep"},
      {"1 <2 and 3>", "1 <2 and 3>"},
      {"a<>b", "a<>b"},
      {"a</>b", "a b"},
      {"tail<", "tail<"},
      {"<\xC3\xA9t\xC3\xA9>x", "x"},           // "<" and a non-ASCII letter open a tag too
      {"<\xE2\x86\x92>x", "<\xE2\x86\x92>x"},  // an arrow is not a letter
      {"x<!-- note -->y", "x y"},
      {"<!DOCTYPE html>Title", "Title"},
      {"a<!-- 1 > 2 -->b", "a 2 -->b"},  // the first ">" ends the comment
      {"<a href=\"x\">Link</a> text", "Link text"},
      {"<\xFF>x", "<" + fffd + ">x"},
  });
}

// These names decode only in exactly this case and only with a closing ";"; nbsp gives a space
// that collapses like any other white space.
TEST(CleanText, EveryNamedReference) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"lt", "<"},
      {"gt", ">"},
      {"amp", "&"},
      {"quot", "\""},
      {"apos", "'"},
      {"rarr", "\xE2\x86\x92"},
      {"lsquo", "\xE2\x80\x98"},
      {"rsquo", "\xE2\x80\x99"},
      {"ldquo", "\xE2\x80\x9C"},
      {"rdquo", "\xE2\x80\x9D"},
      {"ndash", "\xE2\x80\x93"},
      {"mdash", "\xE2\x80\x94"},
      {"hellip", "\xE2\x80\xA6"},
  };
  // Each name sits between letters, so decoding is checked with text directly on both sides.
  for (const auto& [name, character] : names) {
    EXPECT_EQ(clean_text("x&" + name + ";y"), "x" + character + "y") << name;
  }
  EXPECT_EQ(clean_text("x&nbsp;y"), "x y");
}

// Decimal and hexadecimal forms are accepted, with "x" or "X", either case of hex digit and one
// optional "+" after "#" or "x". Each decoded value is written back as UTF-8.
TEST(CleanText, NumericReferences) {
  expect_clean({
      {"&#65;", "A"},
      {"&#x41;", "A"},
      {"&#X41;", "A"},
      {"&#x4a;", "J"},
      {"&#+65;", "A"},
      {"&#x+41;", "A"},
      {"&#xE9;t&#xe9;", "\xC3\xA9t\xC3\xA9"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      // Decoded white space is white space like any other.
      {"a &#32; b", "a b"},
      {"a&#x3000;b", "a b"},
  });
}

// A reference stays as written when its name is unknown or differently cased, or when its ";" is
// missing. It also stays when the number has no digits, more than one "+", a "-", a non-digit or a
// space. A value that is a control, a surrogate, above the Unicode range or an invisible character
// stays too.
TEST(CleanText, ReferencesThatStayAsWritten) {
  expect_clean({
      {"R&D", "R&D"},
      {"A & B", "A & B"},
      {"AT&amp", "AT&amp"},
      {"&foo;", "&foo;"},
      {"&AMP;", "&AMP;"},
      {"&Lt;", "&Lt;"},
      {"&;", "&;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#X;", "&#X;"},
      {"&#+;", "&#+;"},
      {"&#++65;", "&#++65;"},
      {"&#-65;", "&#-65;"},
      {"&#x4g;", "&#x4g;"},
      {"&#6 5;", "&#6 5;"},
      {"&#0;", "&#0;"},
      {"&#10;", "&#10;"},
      {"&#31;", "&#31;"},
      {"&#127;", "&#127;"},
      {"&#x85;", "&#x85;"},
      {"&#xD800;", "&#xD800;"},
      {"&#xDFFF;", "&#xDFFF;"},
      {"&#x110000;", "&#x110000;"},
      {"&#xFFFFFFFF;", "&#xFFFFFFFF;"},
      {"&#173;", "&#173;"},  // soft hyphen: invisible
      {"&#x200B;", "&#x200B;"},
      {"&#xFEFF;", "&#xFEFF;"},
  });
}

// The limit counts every byte between "&" and ";", including "#", "x", "+" and leading zeros. For
// example, "#x+00041" has eight bytes and decodes to "A", while "#x+000041" has nine and stays.
TEST(CleanText, ReferenceNameHasOneToEightBytes) {
  expect_clean({
      {"&#0000065;", "A"},             // "#" and seven digits: eight bytes
      {"&#00000065;", "&#00000065;"},  // "#" and eight digits: nine bytes
      {"&#123456789;", "&#123456789;"},
      {"&#x000041;", "A"},
      {"&#x0000041;", "&#x0000041;"},
      {"&#x+00041;", "A"},
      {"&#x+000041;", "&#x+000041;"},
      // The ";" is looked for only in the nine bytes after "&".
      {"&abcdefghi;", "&abcdefghi;"},
  });
}

// References are read in one pass over text that is already tag-free, so a decoded "<" or "&"
// never starts a tag or another reference.
TEST(CleanText, DecodedCharactersAreNeverReadAgain) {
  expect_clean({
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"&lt;script", "<script"},
      {"&amp;amp;", "&amp;"},
      {"&amp;lt;", "&lt;"},
      {"&&amp;", "&&"},
      // After an "&" that starts nothing, the search goes on right after it.
      {"&x&amp;", "&x&"},
      // Tags and invisible characters are gone before references are read.
      {"&am\xE2\x80\x8Bp;", "&"},
      {"&<b>amp;", "& amp;"},
  });
}

// Invisible characters are deleted with nothing in their place. Controls such as tab, escape, DEL
// and CR LF each become a space, which then merges with neighbouring white space.
TEST(CleanText, InvisibleAndControlCharacters) {
  expect_clean({
      {"ab\xE2\x80\x8B"
       "cd",
       "abcd"},  // zero-width space
      {"ab\xE2\x80\x8F"
       "cd",
       "abcd"},  // right-to-left mark
      {"ab\xE2\x80\xAE"
       "cd",
       "abcd"},                                // right-to-left override
      {"\xEF\xBB\xBFTitle", "Title"},          // byte-order mark
      {"co\xC2\xADoperation", "cooperation"},  // soft hyphen
      {"a\xE2\x80\x8C"
       "b",
       "a\xE2\x80\x8C"
       "b"},  // zero-width non-joiner is kept
      {"a\xE2\x81\xA5"
       "b",
       "a\xE2\x81\xA5"
       "b"},  // U+2065 is kept
      {"a \xE2\x80\x8B b", "a b"},
      {"a\tb", "a b"},
      {"a\x01"
       "b",
       "a b"},
      {"a\x1B[31mred", "a [31mred"},
      {"a\x7F"
       "b",
       "a b"},
      {"a\xC2\x85"
       "b",
       "a b"},
      {"a\xC2\x9B"
       "b",
       "a b"},
      {"line\r\n\r\nnext", "line next"},
  });
}

// All kinds of Unicode white space count alike: each run becomes one ASCII space, and runs at
// either end are removed, so text of only white space gives "".
TEST(CleanText, WhiteSpaceCollapses) {
  expect_clean({
      {"  a   b  ", "a b"},
      {"a  b", "a b"},
      {"a\xC2\xA0"
       "b",
       "a b"},
      {"a \xC2\xA0 &nbsp; b", "a b"},
      {"a\xE3\x80\x80"
       "b",
       "a b"},
      {"\xE3\x80\x80"
       "a\xE3\x80\x80",
       "a"},
      {"a\xE2\x80\xA8"
       "b",
       "a b"},
      {"a\xE2\x80\xAF"
       "b",
       "a b"},
      {"a\xE1\x9A\x80"
       "b",
       "a b"},
      {"<p> a </p> <p> b </p>", "a b"},
      {" \t\n ", ""},
  });
}

// Each ill-formed piece becomes one replacement, including a sequence cut short at the end of the
// text or before a space.
TEST(CleanText, IllFormedBytesBecomeReplacementCharacters) {
  expect_clean({
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"caf\xC3", "caf" + fffd},
      {"\xE2\x80 x", fffd + " x"},
      {"&\xFF;", "&" + fffd + ";"},
  });
}

// Remote answers can hold any bytes: whatever comes in, the result is one well-formed plain line.
TEST(CleanText, AnyBytesGiveAWellFormedPlainLine) {
  // Pieces chosen to collide with each other: tag and reference starters, white space, controls,
  // invisible characters, truncated and stray UTF-8 bytes, and an encoded surrogate.
  const std::string pieces[] = {"a",
                                " ",
                                "<",
                                ">",
                                "&",
                                ";",
                                "#",
                                "x",
                                "1",
                                "!",
                                "/",
                                "amp",
                                "\t",
                                "\x1B",
                                "\xC2\xA0",
                                "\xC2\x85",
                                "\xE2\x80\x8B",
                                "\xE3\x80\x80",
                                "\xC3",
                                "\xE2\x82",
                                "\xF0\x9F\x98",
                                "\x80",
                                "\xFF",
                                "\xED\xA0\x80"};
  // A fixed seed gives the same 5000 inputs of twelve pieces on every run, so a failure can be
  // reproduced.
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    for (int k = 0; k < 12; ++k) input += pieces[pick(random)];
    const std::string cleaned = clean_text(input);
    // The output must be a fixed point of each rule it should already obey: valid UTF-8, no double
    // space, no outer white space, no invisible characters or controls.
    ASSERT_EQ(utf8_lossy(cleaned), cleaned) << testing::PrintToString(input);
    ASSERT_EQ(cleaned.find("  "), std::string::npos) << testing::PrintToString(input);
    ASSERT_EQ(trim_white_space(cleaned), cleaned) << testing::PrintToString(input);
    ASSERT_EQ(strip_invisible(cleaned), cleaned) << testing::PrintToString(input);
    for (const char ch : cleaned) ASSERT_NE(ch, '\t') << testing::PrintToString(input);
    // The other rules read the same bytes without overrunning and give well-formed text.
    for (const auto& out : {take_chars(input, 5), strip_invisible(input), clip_text(input, 6).value_or(""),
                            extract_doi("10.1234/" + input).value_or(""), normalize_date(input).value_or("")}) {
      ASSERT_EQ(utf8_lossy(out), out) << testing::PrintToString(input);
    }
  }
}

struct ClipCase {
  std::string input;
  std::size_t limit;
  std::optional<std::string> expected;
};

// clip_text cleans the text first and counts characters, not bytes; text within the limit comes
// back whole, and text that cleans to nothing gives no value. Longer text is cut after the last
// word that ends before the limit, trailing punctuation is dropped and "..." is added. For
// example, "one two three" at 9 keeps "one two" (7 characters) and becomes "one two...". A single
// word longer than the limit is cut at the limit.
TEST(ClipText, CutsAtWordBoundaries) {
  const ClipCase cases[] = {
      {"", 10, std::nullopt},
      {"<b></b> <br>", 10, std::nullopt},
      {"exactly10!", 10, "exactly10!"},
      {"abcdefghijkl", 10, "abcdefghij..."},
      {"one two three", 9, "one two..."},
      {"one two three", 7, "one..."},  // a word ending at the limit goes too
      {"one, two three", 8, "one..."},
      {"end.;:, more text", 12, "end..."},
      {"x ,. yz", 5, "x ..."},  // the space before the punctuation stays
      {"<p>alpha beta</p>", 7, "alpha..."},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9\xC3\xA9..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_text(c.input, c.limit), c.expected) << c.input << " / " << c.limit;
  }
}

// Each ill-formed piece counts as one character and comes out as a replacement, so the result
// stays valid UTF-8 wherever the cut falls. For example, "a", two bytes of a cut-off sequence,
// then "bc" with n 3 gives "a", a replacement and "b".
TEST(TakeChars, CountsCharactersNotBytes) {
  const struct {
    std::string input;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {"hello", 3, "hel"},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80"},
      {"ab", 5, "ab"},
      {"", 3, ""},
      {"x", 0, ""},
      {"a\xFF"
       "bc",
       2, "a" + fffd},
      {"a\xE2\x82"
       "bc",
       3, "a" + fffd + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(take_chars(c.input, c.n), c.expected) << c.input;
}

// Controls become spaces and invisible characters are dropped, but other white space, runs of
// spaces, tags and references stay as they are; clean_message must give the same results.
TEST(StripInvisible, ReplacesControlsAndDropsInvisibles) {
  const TextCase cases[] = {
      {"a\tb\nc", "a b c"},
      {" a  b ", " a  b "},
      {"a\xE2\x80\x8B"
       "b\xE2\x80\xAE"
       "c",
       "abc"},
      {"\x1B[0m", " [0m"},
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"<b>&amp;</b>", "<b>&amp;</b>"},
      {"a\xFF", "a" + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_invisible(c.input), c.expected) << c.input;
    EXPECT_EQ(clean_message(c.input), c.expected) << c.input;
  }
}

// The accepted forms are text starting with a YYYY-MM-DD date, whose first ten characters are kept
// without checking month or day, and exactly eight ASCII digits, which are split with dashes.
// Anything else, including a leading space or digits outside ASCII, is returned unchanged.
// read_date gives the same result for the accepted forms and nothing otherwise.
TEST(NormalizeDate, BringsKnownFormsToYearMonthDay) {
  const struct {
    std::optional<std::string> input;
    std::optional<std::string> expected;
    bool date = false;  // reads as a date: read_date gives the same
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"2021-03-04T10:00:00Z", "2021-03-04", true},
      {"2021-03-04", "2021-03-04", true},
      {"2021-13-45 anything", "2021-13-45", true},
      {"20210304", "2021-03-04", true},
      {"2021", "2021"},
      {"March 2021", "March 2021"},
      {" 2021-03-04", " 2021-03-04"},
      {"", ""},
      {"202103041", "202103041"},
      {"2021030a", "2021030a"},
      {"2021/03/04", "2021/03/04"},
      {"2021-3-4", "2021-3-4"},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x91-03-04",
       "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x91-03-04"},
  };
  for (const auto& c : cases) {
    // Absent input stays absent, so the missing-value path of normalize_date is covered.
    const auto input = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
    EXPECT_EQ(normalize_date(input), c.expected) << c.input.value_or("(absent)");
    if (c.input) {
      EXPECT_EQ(read_date(*c.input), c.date ? c.expected : std::nullopt) << *c.input;
    }
  }
}

// Only the first "10." is tried: "version 10.2, see 10.1234/abc" fails on "10.2" and gives
// nothing. A candidate needs four or more digits after "10.", optional further dot groups, a "/"
// and a suffix that ends at any white space. Trailing "." and "/" are then dropped, and a suffix
// left empty fails.
TEST(ExtractDoi, FindsTheFirstCandidate) {
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://doi.org/10.5281/ZENODO.123", "10.5281/zenodo.123"},
      {"doi:10.1000/xyz.", "10.1000/xyz"},
      {"  10.1234/ABC def", "10.1234/abc"},
      {"x10.1234/abc", "10.1234/abc"},
      {"DOI 10.1234.5/X/Y//", "10.1234.5/x/y"},
      {"10.1234/x", "10.1234/x"},
      {"10.1234/abc\xC2\xA0more", "10.1234/abc"},
      {"10.1234/ABC\tmore", "10.1234/abc"},
      {"version 10.2, see 10.1234/abc", std::nullopt},
      {"10.abcd/xyz", std::nullopt},
      {"10.12a4/xyz", std::nullopt},
      {"10.1234/", std::nullopt},
      {"10.1234/./", std::nullopt},
      {"10.123/x", std::nullopt},
      {"10.1234 /abc", std::nullopt},
      {"no doi here", std::nullopt},
      {"", std::nullopt},
      // The whole text gets the full lower-case mapping.
      {"10.1234/\xC3\x84"
       "BC",
       "10.1234/\xC3\xA4"
       "bc"},
      {"10.1234/\xE2\x84\xAA", "10.1234/k"},      // Kelvin sign
      {"10.1234/\xC4\xB0", "10.1234/i\xCC\x87"},  // capital I with dot above
      {"10.1234/a\xFF", "10.1234/a" + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_doi(c.input), c.expected) << c.input;
    // Appended after what is there already, or nothing appended at all.
    std::string out = "doi:";
    EXPECT_EQ(append_doi(c.input, out), c.expected.has_value()) << c.input;
    EXPECT_EQ(out, "doi:" + c.expected.value_or("")) << c.input;
  }
}

// json_text_at follows JSON Pointer syntax, with "~1" for "/" and "~0" for "~", and array indices
// without leading zeros, "-" or out-of-range values. Strings lose invisible characters and outer
// white space, but inner runs are kept: "/title" gives "Ocean", two spaces and "data". A string
// left empty gives nothing. Numbers give their JSON text, keeping "2.0". Booleans, null, arrays,
// objects and missing or malformed paths give nothing.
TEST(JsonTextAt, ReadsStringsAndNumbersAtPointers) {
  const json doc = json::parse(R"({
    "title": "  Ocean \u200B data\t ",
    "blank": " \u200B\u00a0\ufeff ",
    "n": 42, "neg": -7, "big": 18446744073709551615, "min": -9223372036854775808,
    "pi": 3.14, "half": 0.5, "exp": 1e300, "third": 0.3333333333333333, "whole": 2.0,
    "t": true, "nul": null, "arr": ["a", "b"], "obj": {"k": "v"},
    "a/b": "slash", "m~n": "tilde", "": "empty key", "tab": "a\tb"
  })");
  const struct {
    std::string pointer;
    std::optional<std::string> expected;
  } cases[] = {
      {"/title", "Ocean  data"},
      {"/blank", std::nullopt},
      {"/tab", "a b"},
      {"/n", "42"},
      {"/neg", "-7"},
      {"/big", "18446744073709551615"},
      {"/min", "-9223372036854775808"},
      {"/pi", "3.14"},
      {"/half", "0.5"},
      {"/exp", "1e+300"},
      {"/third", "0.3333333333333333"},
      {"/whole", "2.0"},
      {"/t", std::nullopt},
      {"/nul", std::nullopt},
      {"/arr", std::nullopt},
      {"/obj", std::nullopt},
      {"", std::nullopt},
      {"/arr/1", "b"},
      {"/arr/2", std::nullopt},
      {"/arr/-", std::nullopt},
      {"/arr/01", std::nullopt},
      {"/arr/x", std::nullopt},
      {"/arr/99999999999999999999999", std::nullopt},
      {"/obj/k", "v"},
      {"/a~1b", "slash"},
      {"/m~0n", "tilde"},
      {"/", "empty key"},
      {"/missing", std::nullopt},
      {"/title/x", std::nullopt},
      // Malformed pointers find nothing.
      {"title", std::nullopt},
      {"/~2", std::nullopt},
      {"/m~", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_at(doc, c.pointer), c.expected) << c.pointer;
  // The empty pointer is the whole document, which yields text only when that document is a string
  // or number.
  EXPECT_EQ(json_text_at(json("  x "), ""), "x");
  EXPECT_EQ(json_text_at(json(7), ""), "7");
}

// One replacement covers each maximal ill-formed subpart. A valid start cut short gives one
// replacement. Overlong forms, surrogates, values above the range and bytes that can never start a
// sequence give one per byte.
TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
  const TextCase cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xEF\xBF\xBD", fffd},
      // Overlong forms.
      {"\xC0\xAF", fffd + fffd},
      {"\xC1\xBF", fffd + fffd},
      {"\xE0\x80\xAF", fffd + fffd + fffd},
      {"\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xED\xBF\xBF", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
      {"\xFE\xFF", fffd + fffd},
      // Truncated sequences: one replacement for the whole start.
      {"\xC2", fffd},
      {"\xC2"
       "A",
       fffd + "A"},
      {"\xE2\x82", fffd},
      {"\xE2\x82"
       "A",
       fffd + "A"},
      {"\xF0\x9F\x98", fffd},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", fffd + "\xF0\x9F\x98\x80"},
      // Stray continuation bytes, one each.
      {"\x80", fffd},
      {"\x80\xBF", fffd + fffd},
      // The Unicode standard's own example.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Equal counts show that char_count treats each replaced piece as a single character.
    EXPECT_EQ(char_count(c.input), char_count(c.expected)) << testing::PrintToString(c.input);
  }
}

// An ill-formed byte counts as one character, so "a", a bad byte and "b" give 3.
TEST(CharCount, CountsScalarValues) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(char_count("a\xFF"
                       "b"),
            3u);
}

// The classes overlap and are fixed tables: 0x09, 0x0A and 0x85 are both white space and control.
// 0x200C, 0x200D and 0x2065 belong to no class, although their neighbours are invisible.
TEST(CharacterClasses, FixedSets) {
  const struct {
    char32_t c;
    bool white_space;
    bool control;
    bool invisible;
  } cases[] = {
      {U'a', false, false, false},  {0x0009, true, true, false},   {0x000A, true, true, false},
      {0x001B, false, true, false}, {0x0020, true, false, false},  {0x007F, false, true, false},
      {0x0085, true, true, false},  {0x009F, false, true, false},  {0x00A0, true, false, false},
      {0x00AD, false, false, true}, {0x061C, false, false, true},  {0x1680, true, false, false},
      {0x180E, false, false, true}, {0x2000, true, false, false},  {0x200A, true, false, false},
      {0x200B, false, false, true}, {0x200C, false, false, false}, {0x200D, false, false, false},
      {0x200E, false, false, true}, {0x200F, false, false, true},  {0x2028, true, false, false},
      {0x2029, true, false, false}, {0x202A, false, false, true},  {0x202E, false, false, true},
      {0x202F, true, false, false}, {0x205F, true, false, false},  {0x2060, false, false, true},
      {0x2064, false, false, true}, {0x2065, false, false, false}, {0x2066, false, false, true},
      {0x206F, false, false, true}, {0x3000, true, false, false},  {0xFEFF, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_control(c.c), c.control) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_invisible(c.c), c.invisible) << std::hex << static_cast<unsigned>(c.c);
  }
}

// Letters and numbers of any script count, including numeric categories beyond decimal digits and
// alphabetic combining marks. Underscore, punctuation, other marks, symbols and spaces do not.
TEST(CharacterClasses, LettersAndDigitsOfAnyScript) {
  const struct {
    char32_t c;
    bool alphanumeric;
  } cases[] = {
      {U'a', true},    {U'Z', true},    {U'7', true},    {U'_', false},   {U'-', false},
      {U' ', false},   {0x00E9, true},  {0x00B2, true},  // superscript two: a numeric category other than Nd
      {0x0663, true},  {0x2167, true},                   // Arabic-Indic three, Roman numeral eight
      {0x4E2D, true},  {0x00B7, false}, {0x2014, false}, {0x0301, false}, {0x1F600, false},
      {U'0', true},    {U'9', true},    {U'&', false},   {0x2163, true},  {0x00BD, true},  // Roman four, one half
      {0x00A0, false}, {0x2192, false}, {0x3002, false},  // no-break space, arrow, ideographic full stop
      {0x0345, true},                                     // a combining mark that Unicode counts as alphabetic
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric) << std::hex << static_cast<unsigned>(c.c);
  }
}

// Only the 26 ASCII letters change: bytes of other scripts are never touched, even where they are
// letters with a case of their own.
TEST(AsciiCase, LowersAndComparesAsciiLettersOnly) {
  // The char overload is usable at compile time; '@' and '[' are the bytes just outside 'A' to
  // 'Z'.
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('@') == '@' && ascii_lower('[') == '[');
  const TextCase lowered[] = {
      {"", ""},
      {"HTTPS://Doi.Org/10.1/AB", "https://doi.org/10.1/ab"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // a capital E with an acute accent stays
      {std::string("A\0B\xFF", 4), std::string("a\0b\xFF", 4)},
  };
  // The string overload keeps length and passes embedded NUL and high bytes through unchanged.
  for (const auto& c : lowered) EXPECT_EQ(ascii_lower(c.input), c.expected) << testing::PrintToString(c.input);

  struct Pair {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Pair pairs[] = {
      {"", "", true},         {"Content-Type", "content-TYPE", true}, {"doi", "DOI", true},
      {"doi", "doi ", false}, {"\xC3\x89", "\xC3\xA9", false},  // the two cases of E with an acute accent differ
      {"@", "`", false},                                        // neighbours of the letters are not folded
      {"[", "{", false},
  };
  for (const auto& p : pairs) EXPECT_EQ(equal_ignoring_ascii_case(p.a, p.b), p.equal) << p.a << " / " << p.b;
}

// Only 0-9, a-f and A-F have values, and the characters bordering those ranges give -1. The empty
// string counts as all hex digits.
TEST(HexDigits, BothCasesAndNothingElse) {
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                         {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
                                         {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xFF', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(hex_value(c), value) << testing::PrintToString(c);
  EXPECT_TRUE(is_hex_digits(""));
  EXPECT_TRUE(is_hex_digits("0123456789abcdefABCDEF"));
  EXPECT_FALSE(is_hex_digits("0x1f"));
  EXPECT_FALSE(is_hex_digits("abc "));
}

// The marker's form is checked without fixing the host: at least two bytes, lowercase, no scheme
// colon, and a single "/" at the very end.
TEST(DoiLinkMarker, TheResolverHostLowerCasedAndASlash) {
  const std::string marker(doi_link_marker());
  ASSERT_GE(marker.size(), 2u);
  EXPECT_EQ(marker.find('/'), marker.size() - 1);
  EXPECT_EQ(marker.find(':'), std::string::npos);
  EXPECT_EQ(marker, ascii_lower(marker));
}

// Trimming works on decoded characters, so an ill-formed byte stops it. For example, a leading
// 0xC2 before a space leaves the text unchanged.
TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const TextCase cases[] = {
      {"  a b \t\n", "a b"},
      {"\xE3\x80\x80"
       "a\xC2\xA0",
       "a"},
      {"x \xE3\x80\x80", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"", ""},
      {" \xC2\xA0 ", ""},
      // A lone continuation byte is not a no-break space, whatever precedes it.
      {"x\xA0", "x\xA0"},
      {"x\xC2\xA0\x80", "x\xC2\xA0\x80"},
      {"\xC2 x", "\xC2 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace quorvane::core
