// Help topics compared with reviewed snapshots under tests/data/help/topics. After a deliberate
// change, run the tests with UPDATE_SNAPSHOTS=1 to rewrite the files, then review the diff.

#include "commands/help.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatch.h"
#include "cli/help_render.h"
#include "core/output.h"
#include "support/capture.h"
#include "support/cli_parse.h"

namespace quorvane::commands {
namespace {

using nlohmann::json;
using testing::CaptureFd;

// Binary mode keeps the snapshot's bytes exactly as stored, so line endings compare unchanged on
// every platform.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// getline drops each '\n', so a text with a trailing newline gives no empty last line, and an
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts UTF-8 characters by skipping continuation bytes (those of the form 10xxxxxx): a two-byte
// character such as an accented letter counts as 1.
std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Builds a fresh command tree on each call and pairs it with the name the usage lines show and the
// width the help is laid out for.
cli::NamedCommand named(std::string bin_name, int width) {
  return cli::NamedCommand{cli::build_cli_command(), std::move(bin_name), width};
}

// For the root help and every topic, at widths 100 and 60, the help is rendered, stripped of
// styles and compared with its file; with UPDATE_SNAPSHOTS set, the files are written and nothing
// is compared, so the test always passes.
TEST(HelpTopics, EachTopicMatchesItsSnapshot) {
  const bool update = std::getenv("UPDATE_SNAPSHOTS") != nullptr;
  const std::filesystem::path dir = std::filesystem::path(QUORVANE_TEST_DATA_DIR) / "help" / "topics";
  if (update) std::filesystem::create_directories(dir);
  // The leading nullopt stands for help with no topic, which is the root's long help.
  std::vector<std::optional<std::string>> topics{std::nullopt};
  for (const auto& topic : cli::help_topics()) topics.emplace_back(topic);
  for (const auto& topic : topics) {
    for (int width : {100, 60}) {
      // The program started as qvn: its usage lines say so.
      const std::string text =
          testing::without_styles(help_topic_text(topic, named("qvn", width), static_cast<std::size_t>(width)));
      // The root help at width 60, for example, goes to none.60.txt.
      const std::string file = topic.value_or("none") + "." + std::to_string(width) + ".txt";
      if (update) {
        // continue skips the existence check and the comparison, which would only read back what
        // was just written.
        std::ofstream(dir / file, std::ios::binary) << text;
        continue;
      }
      // ASSERT stops the whole test at the first missing file rather than reporting every one.
      ASSERT_TRUE(std::filesystem::exists(dir / file)) << file << " is missing; run with UPDATE_SNAPSHOTS=1";
      EXPECT_EQ(text, read_file(dir / file)) << file;
    }
  }
}

TEST(HelpTopics, ACommandTopicIsItsLongHelpUnderTheInvokedName) {
  const auto as_qvn = named("qvn", 100);
  const std::string search = help_topic_text("search", as_qvn, std::nullopt);
  // A command topic must equal the long help rendered for that subcommand, styles included.
  EXPECT_EQ(search, cli::render_help(as_qvn.root, {"search"}, cli::HelpKind::Long, "qvn", 100));
  EXPECT_NE(testing::without_styles(search).find("Usage: qvn search [OPTIONS] <QUERY>..."), std::string::npos);
  // The text ends with exactly one newline, with no blank line after the last line.
  EXPECT_TRUE(search.ends_with("first\n") && !search.ends_with("\n\n"));
  // The root's long help without a topic; an unknown topic prints nothing.
  EXPECT_NE(testing::without_styles(help_topic_text(std::nullopt, named("quorvane", 100), std::nullopt))
                .find("Usage: quorvane [OPTIONS] [COMMAND]"),
            std::string::npos);
  // An unknown topic gives an empty string rather than an error.
  EXPECT_EQ(help_topic_text("nope", as_qvn, std::nullopt), "");
}

TEST(HelpTopics, ExitCodesInThreeColumns) {
  // Codes are padded to the width of 130 plus two spaces, so every meaning starts in the same
  // column.
  EXPECT_EQ(exit_codes_text(),
            "  0    success; for search, at least one source answered, even with no results\n"
            "  1    failure: an error, every source failed or none could run, or a catalog failed to download\n"
            "  2    usage error: an unknown command, flag or value\n"
            "  130  interrupted by Ctrl-C\n");
}

TEST(HelpTopics, EnvironmentMeaningsWrapUnderTheirColumn) {
  std::size_t name_width = 0;
  // The longest variable name sets the column; meanings start after two spaces of indent, the name
  // and a two-space gap.
  for (const auto& [name, meaning] : cli::environment_topic()) name_width = std::max(name_width, name.size());
  ASSERT_EQ(name_width, 24u);  // QUORVANE_CONNECT_TIMEOUT
  struct Case {
    std::optional<std::size_t> width;
    std::optional<std::size_t> wrap;  // none: one line per variable
  };
  // The wrap width is the terminal width less 28 (2 + 24 + 2): 100 gives 72 and 60 gives 32; 30
  // and 0 both fall to the minimum of 20, and no width means no wrapping.
  const Case cases[] = {{100, 72}, {60, 32}, {30, 20}, {0, 20}, {std::nullopt, std::nullopt}};
  for (const auto& row : cases) {
    // 9999 marks the no-width case in the failure trace.
    SCOPED_TRACE(row.width.value_or(9999));
    const auto lines = lines_of(environment_text(row.width));
    std::size_t rows = 0;
    bool wrapped = false;
    for (const auto& line : lines) {
      ASSERT_TRUE(line.starts_with("  "));
      // Continuation lines are indented by the full 28 columns, so they are not counted as new
      // variables.
      const bool continuation = line.starts_with(std::string(name_width + 4, ' '));
      rows += continuation ? 0 : 1;
      wrapped = wrapped || continuation;
      const std::string meaning = line.substr(name_width + 4);
      ASSERT_NE(meaning, "");
      EXPECT_NE(meaning.front(), ' ') << line;
      // A word longer than the wrap width (an address) stands alone on its line.
      if (row.wrap && meaning.find(' ') != std::string::npos) {
        // Only lines containing a space are bounded, since a single word longer than the wrap
        // width cannot be split.
        EXPECT_LE(chars(meaning), *row.wrap) << line;
      }
    }
    // 26 variables at every width; wrapping adds lines but never rows.
    EXPECT_EQ(rows, 26u);
    // Wrapping happens exactly when a wrap width applies.
    EXPECT_EQ(wrapped, row.wrap.has_value());
  }
  EXPECT_EQ(lines_of(environment_text(std::nullopt))[0],
            "  ALL_PROXY                 proxy for every request; else HTTPS_PROXY, then HTTP_PROXY");
}

// Runs the callable with file descriptor 1 captured and expects it to succeed; the text is read
// while the capture is still alive, before the inner block ends it.
std::string captured_stdout(const std::function<core::Status()>& run) {
  bool ok = false;
  std::string text;
  {
    CaptureFd out(1);
    ok = run().ok();
    text = out.text();
  }
  EXPECT_TRUE(ok);
  return text;
}

TEST(HelpTopics, JsonDocumentsByTopic) {
  struct Case {
    std::optional<std::string> topic;
    std::string schema;
  };
  const Case cases[] = {{std::nullopt, "quorvane-surface/1"},
                        {"exit-codes", "quorvane-exit-codes/1"},
                        {"environment", "quorvane-environment/1"},
                        {"search", "quorvane-command/1"},
                        {"man", "quorvane-command/1"},
                        {"nope", "quorvane-command/1"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.topic.value_or("none"));
    const std::string text =
        captured_stdout([&] { return show_help_topic(row.topic, true, core::ColorChoice::Always); });
    // Compact off a terminal, one line, never styled.
    ASSERT_TRUE(text.ends_with("}\n"));
    // The only newline is the final one, so the document is compact.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(json::parse(text)["schema"], row.schema);
  }
  const json unknown =
      json::parse(captured_stdout([] { return show_help_topic("nope", true, core::ColorChoice::Never); }));
  // An unknown topic still gives a command document, with its command set to null.
  EXPECT_TRUE(unknown["command"].is_null());
}

TEST(HelpTopics, OverviewUnderJsonIsTheSurface) {
  const std::string help = captured_stdout([] { return show_help_topic(std::nullopt, true, core::ColorChoice::Auto); });
  // A Cli with JSON on and no command goes through dispatch the way a bare invocation does.
  cli::Cli bare;
  bare.json = true;
  core::OutputSettings settings;
  settings.json = true;
  const std::string overview = captured_stdout([&] { return app::dispatch_command(bare, settings); });
  // The overview that dispatch prints must equal the no-topic JSON help byte for byte.
  EXPECT_EQ(overview, help);
  EXPECT_EQ(json::parse(overview)["schema"], "quorvane-surface/1");
}

TEST(HelpTopics, TextFollowsTheColourChoice) {
  const std::string coloured =
      captured_stdout([] { return show_help_topic("search", false, core::ColorChoice::Always); });
  const std::string plain = captured_stdout([] { return show_help_topic("search", false, core::ColorChoice::Never); });
  EXPECT_NE(coloured.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Removing the styles from the coloured text gives the plain text exactly, so colour adds
  // nothing but escape sequences.
  EXPECT_EQ(plain, testing::without_styles(coloured));
  // An unknown topic prints nothing in text mode, yet captured_stdout still expects a successful
  // status.
  EXPECT_EQ(captured_stdout([] { return show_help_topic("nope", false, core::ColorChoice::Never); }), "");
}

}  // namespace
}  // namespace quorvane::commands
