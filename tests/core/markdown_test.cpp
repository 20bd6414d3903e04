/*
 * Checks that markdown_to_text keeps the words of a markdown text and drops its markup. Links keep
 * their visible text, images give nothing, code keeps its line breaks, and raw HTML stays as
 * written. Tables and strikethrough are read, while task lists, smart punctuation, footnotes and
 * bare-address links are left as plain text.
 */
#include "core/markdown.h"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

TEST(MarkdownToText, KeepsWordsAndDropsMarkup) {
  struct Case {
    const char* name;
    const char* markdown;
    const char* expected;
  };
  // The trailing spaces in the expected texts are part of the output: blocks, list items and table
  // cells each leave one. An empty text gives an empty result, and a lone thematic break gives
  // none either.
  const Case cases[] = {
      {"empty", "", ""},
      {"heading then emphasis", "# Title\n\nSome *very* __strong__ words.", "Title Some very strong words. "},
      {"soft break joins lines", "line one\nline two", "line one line two "},
      {"hard break", "line one  \nline two", "line one line two "},
      {"link keeps visible text", "[visible](https://example.org \"t\")", "visible "},
      {"autolink", "<https://example.org>", "https://example.org "},
      {"image gives nothing", "![alt text](img.png)", " "},
      {"image inside link", "[see ![logo](l.png) here](https://x.org)", "see  here "},
      {"image in image description", "![outer ![inner](i.png) tail](o.png)", " tail "},
      {"inline code", "Use `a * b` now", "Use a * b now "},
      {"fenced code keeps lines", "```python\nx = 1\ny = 2\n```", "x = 1\ny = 2\n "},
      {"indented code", "    indented\n", "indented\n "},
      {"table in reading order", "| a | b |\n|---|---|\n| 1 | 2 |", "a b  1 2   "},
      {"strikethrough", "~~gone~~ kept", "gone kept "},
      {"tight list", "- a\n- b", "a b  "},
      {"loose list", "1. x\n\n2. y", "x  y   "},
      {"block quote", "> quoted", "quoted  "},
      {"entities decoded", "AT&amp;T &copy; &#65;", "AT&T \u00a9 A "},
      {"inline html kept", "Inline <b>bold</b> html", "Inline <b>bold</b> html "},
      {"html block kept", "<div>\nblock\n</div>\n", "<div>\nblock\n</div>\n "},
      {"thematic break alone", "---", ""},
      {"thematic break between", "a\n\n***\n\nb", "a b "},
      {"no task lists", "- [ ] todo", "[ ] todo  "},
      {"no smart punctuation", "\"quoted\" -- dash...", "\"quoted\" -- dash... "},
      {"no footnotes", "text[^1]\n\n[^1]: https://example.org/note", "text^1 "},
      {"no bare-address links", "see www.example.org", "see www.example.org "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markdown_to_text(c.markdown), c.expected) << c.name;
  }
}

TEST(MarkdownToText, NulAndInvalidBytesDoNotStopTheText) {
  // 18 bytes: "before" (6), NUL (1), "after " (6), 0xff (1) and " end" (4). The explicit length is
  // needed because a plain literal would stop at the NUL.
  const std::string input("before\0after \xff end", 18);
  const std::string out = markdown_to_text(input);
  // Only presence is checked, not what the NUL and the invalid byte turn into.
  EXPECT_NE(out.find("before"), std::string::npos);
  EXPECT_NE(out.find("after"), std::string::npos);
  EXPECT_NE(out.find("end"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::core
