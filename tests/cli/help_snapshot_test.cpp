// Help texts compared with reviewed snapshots under tests/data/help. After a deliberate change,
// run the tests with UPDATE_SNAPSHOTS=1 to rewrite the files, then review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/argparse.h"
#include "cli/command_table.h"
#include "cli/help_render.h"
#include "cli/wrap.h"
#include "support/cli_parse.h"

namespace quorvane::cli {
namespace {

// Walks the command tree depth first, so each parent's path comes before its subcommands' paths.
// The root contributes the empty path, which makes the root's own help one of the results.
std::vector<std::vector<std::string>> every_command(const CommandDef& command, std::vector<std::string> path) {
  std::vector<std::vector<std::string>> out{path};
  for (const auto& sub : command.subcommands) {
    auto below = path;
    below.push_back(sub.name);
    for (auto& found : every_command(sub, below)) out.push_back(std::move(found));
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Each command path gives 2 kinds × 2 widths × 2 colour forms, so 8 snapshot files. With
// UPDATE_SNAPSHOTS set, the files are written and not compared. Without it, a missing file stops
// the test with a hint instead of comparing against nothing.
TEST(HelpSnapshots, EveryCommandBothFormsTwoWidthsWithAndWithoutColour) {
  const bool update = std::getenv("UPDATE_SNAPSHOTS") != nullptr;
  const std::filesystem::path dir = std::filesystem::path(QUORVANE_TEST_DATA_DIR) / "help";
  if (update) std::filesystem::create_directories(dir);
  CommandDef root = build_cli_command();
  auto paths = every_command(root, {});
  // The count includes the empty root path, so 13 subcommands at any depth plus the root.
  EXPECT_EQ(paths.size(), 14u);
  for (const auto& path : paths) {
    std::string base = "quorvane";
    for (const auto& name : path) base += "_" + name;
    for (auto kind : {HelpKind::Short, HelpKind::Long}) {
      for (int width : {100, 60}) {
        // Rendered once per kind and width. The plain form is the styled text with its styles
        // stripped, so the two files differ only in styling.
        std::string styled = render_help(root, path, kind, "quorvane", width);
        for (bool color : {true, false}) {
          std::string text = color ? styled : testing::without_styles(styled);
          std::string file = base + (kind == HelpKind::Short ? ".short." : ".long.") + std::to_string(width) +
                             (color ? ".color" : ".plain") + ".txt";
          if (update) {
            // Written in binary, and read_file reads in binary too, so no newline translation can
            // make the bytes differ.
            std::ofstream(dir / file, std::ios::binary) << text;
            continue;
          }
          ASSERT_TRUE(std::filesystem::exists(dir / file)) << file << " is missing; run with UPDATE_SNAPSHOTS=1";
          EXPECT_EQ(text, read_file(dir / file)) << file;
        }
      }
    }
  }
}

TEST(HelpSnapshots, LinesFitTheWidth) {
  CommandDef root = build_cli_command();
  for (const auto& path : every_command(root, {})) {
    for (auto kind : {HelpKind::Short, HelpKind::Long}) {
      for (int width : {100, 60}) {
        // Only the styled rendering is checked. Lines are measured with display_width, not by byte
        // count.
        std::string text = render_help(root, path, kind, "quorvane", width);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
          // Hand-laid example lines are kept whole.
          if (line.starts_with("  qvn ")) continue;
          EXPECT_LE(display_width(line), static_cast<std::size_t>(width)) << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::cli
