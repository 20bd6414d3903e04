/*
 * Checks the text of the command overview: its exact plain wording, the glyph and invoked name
 * that the arguments change, and where the terminal styles sit.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace quorvane::app {
namespace {

TEST(Overview, EighteenLinesInGroups) {
  // without_styles strips the escape codes so the comparison sees only the words, and false as the
  // first argument picks the "◆" glyph.
  std::string text = testing::without_styles(overview_text(false, "quorvane"));
  EXPECT_EQ(text,
            "◆ quorvane v0.8.0\n"
            "\n"
            "Search:\n"
            "  search, s   Search every source at once, merged, deduplicated and ranked\n"
            "  sources     List every source: what it covers, its protocol, its key, its docs\n"
            "  inspect     Read a dataset page's metadata and the files it lists\n"
            "  mcp         Serve search, sources and inspect to MCP clients over stdio\n"
            "\n"
            "Upkeep:\n"
            "  bench       Time every source on real queries and measure their overlap\n"
            "  cache       Show, warm or clear the cache\n"
            "  doctor      Check the environment, keys and cache, and report readiness\n"
            "\n"
            "Shell:\n"
            "  completion  Print a shell completion script; on a terminal, say where to save it\n"
            "  help        Explain a command or a topic: environment, exit-codes\n"
            "\n"
            "run quorvane -h for a summary, quorvane --help for everything\n");
}

TEST(Overview, PlainGlyphInvokedNameAndStyles) {
  std::string plain = testing::without_styles(overview_text(true, "qvn"));
  // With true as the first argument the glyph becomes "*", and the name "qvn" appears in the
  // closing hint while the title keeps "quorvane".
  EXPECT_TRUE(plain.starts_with("* quorvane v0.8.0\n"));
  EXPECT_TRUE(plain.ends_with("run qvn -h for a summary, qvn --help for everything\n"));

  std::string styled = overview_text(false, "quorvane");
  // Without stripping, the title is bold blue and the version grey, each closed by a reset.
  EXPECT_TRUE(styled.starts_with("\x1b[1m\x1b[34m◆ quorvane\x1b[0m \x1b[90mv0.8.0\x1b[0m\n"));
  // The padding of the command column lies inside the green style.
  EXPECT_NE(styled.find("  \x1b[1m\x1b[32msources    \x1b[0m List every source"), std::string::npos);
  // Group headings carry the same bold blue as the title.
  EXPECT_NE(styled.find("\x1b[1m\x1b[34mUpkeep:\x1b[0m\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::app
