/*
 * Tests read_child_events by writing bytes into a pipe, closing its write end and reading the
 * report that comes back. The report keeps the failure from the last error event that carries
 * causes, together with its hint. It also keeps the last five non-blank plain lines. The cases
 * cover which event is chosen, the line limit, line endings, invalid UTF-8 and empty input.
 */
#include "mcp/child_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvane::mcp {
namespace {

using Lines = std::deque<std::string>;

// What the reader makes of these bytes arriving on a pipe that then ends.
ChildReport read_bytes(const std::string& bytes) {
  // Nothing reads while the bytes are written, so they must fit in the pipe's buffer or the write
  // blocks. Closing the write end before reading lets the reader see the end of input.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  auto report = read_child_events(fds[0]);
  EXPECT_TRUE(report.ok());
  // A failed read gives an empty report, so each case still compares and names its fault instead
  // of stopping the test.
  return report.ok() ? std::move(report).value() : ChildReport{};
}

// Builds one event line with its keys in sorted order. Kind, message and hint are pasted in
// unescaped, so they must hold no quote or backslash. For example, event("error", "one", "h1")
// gives {"causes":[],"event":"error","message":"one","schema":"quorvane-events/1","try":"h1"}.
std::string event(const std::string& kind, const std::string& message, const std::string& hint,
                  const std::string& causes = "[]") {
  return R"({"causes":)" + causes + R"(,"event":")" + kind + R"(","message":")" + message +
         R"(","schema":"quorvane-events/1","try":")" + hint + "\"}";
}

// An empty message means no failure is expected; hint is compared only when a failure is expected.
struct Case {
  const char* fault;
  std::string bytes;
  std::optional<std::string> message;  // of the failure kept
  std::optional<std::string> hint;
  Lines lines;
};

TEST(ReadChildEvents, KeepsTheLastErrorAndTheLastPlainLines) {
  const std::vector<Case> cases = {
      {"the second error event wins",
       event("error", "one", "h1") + "\n" + event("error", "two", "h2") + "\n",
       "two",
       "h2",
       {}},
      {"the usage tip is replaced",
       event("error", "bad", "run with --help to see what is accepted") + "\n",
       "bad",
       "pass the arguments tools/list gives this tool, with the values it lists",
       {}},
      {"a tip that only begins alike stays",
       event("error", "bad", "run with --help to see what is accepted!") + "\n",
       "bad",
       "run with --help to see what is accepted!",
       {}},
      {"an event without causes keeps the earlier failure, and is not a plain line",
       event("error", "one", "h") + "\n" + R"({"event":"error","message":"m","schema":"quorvane-events/1","try":"t"})" +
           "\n",
       "one",
       "h",
       {}},
      {"other events are dropped",
       R"({"event":"stage","message":"m","schema":"quorvane-events/1"})"
       "\n",
       std::nullopt,
       std::nullopt,
       {}},
      {"objects without the schema, arrays and {} are plain",
       "{}\n[1]\n{\"schema\":\"other/1\"}\n",
       std::nullopt,
       std::nullopt,
       {"{}", "[1]", "{\"schema\":\"other/1\"}"}},
      {"seven lines keep the last five; blank lines are not kept",
       "1\n2\n   \n3\n4\n5\n6\n7\n",
       std::nullopt,
       std::nullopt,
       {"3", "4", "5", "6", "7"}},
      {"a final line without a line feed counts", "a\nb", std::nullopt, std::nullopt, {"a", "b"}},
      {"carriage returns are trimmed", "a\r\n", std::nullopt, std::nullopt, {"a"}},
      {"invalid UTF-8 is replaced", "a\xff\n", std::nullopt, std::nullopt, {"a\xef\xbf\xbd"}},
      {"nothing written", "", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const ChildReport report = read_bytes(c.bytes);
    // Presence is compared first, and message and hint only when both the report and the case have
    // a failure.
    EXPECT_EQ(report.failure.has_value(), c.message.has_value()) << c.fault;
    if (report.failure && c.message) {
      EXPECT_EQ(report.failure->message, *c.message) << c.fault;
      EXPECT_EQ(report.failure->try_hint, *c.hint) << c.fault;
    }
    EXPECT_EQ(report.last_lines, c.lines) << c.fault;
  }
}

TEST(ReadChildEvents, ReadsALineLongerThanItsBuffer) {
  // Longer than the reader's buffer, short enough to sit in the pipe whole.
  const std::string long_line(50000, 'x');
  const ChildReport report = read_bytes(long_line + "\nend\n");
  EXPECT_EQ(report.last_lines, (Lines{long_line, "end"}));
}

}  // namespace
}  // namespace quorvane::mcp
