/*
 * Tests answer_from_child, which turns a child's exit status and printed output into a JSON-RPC
 * answer. Status 0 is judged by the JSON object printed, and any other status by the child's error
 * event. Failures to wait or to read become -32603 errors. tool_error_result's text layout is
 * checked too.
 */
#include "mcp/tool_runner.h"

#include <gtest/gtest.h>

#include "mcp/envelope.h"

namespace quorvane::mcp {
namespace {

using nlohmann::json;

// These build statuses that the messages below render as "exit status: N" and, for killed,
// "signal: 9 (SIGKILL)".
core::ExitStatus exited(int code) { return core::ExitStatus{true, code, 0, false}; }
core::ExitStatus killed() { return core::ExitStatus{false, 0, 9, false}; }

// Builds what the child printed: its output text, plus the report of its error event and its last
// plain lines.
core::Result<ChildOutput> printed(std::string out, std::optional<core::Failure> failure = std::nullopt,
                                  std::deque<std::string> lines = {}) {
  return ChildOutput{std::move(out), ChildReport{std::move(failure), std::move(lines)}};
}

const core::Failure child_failure{"no source answered", {"timed out"}, "raise the timeout"};

struct Case {
  const char* fault;
  core::Result<core::ExitStatus> exit;
  core::Result<ChildOutput> output;
  json expected_result;  // null when an error is expected
  std::string error;
};

// An error event is ignored on status 0. With another status and no event, the message ends with
// the last plain lines, one per line, after "its stderr ended with:".
TEST(AnswerFromChild, JudgesStatusZeroByOutputAndOthersByTheEvent) {
  const json ok_object = {{"schema", "x/1"}};
  const std::vector<Case> cases = {
      {"status 0 with an object",
       exited(0),
       printed("{\"schema\":\"x/1\"}\n"),
       {{"content", {{{"type", "text"}, {"text", "{\"schema\":\"x/1\"}"}}}},
        {"isError", false},
        {"structuredContent", ok_object}},
       ""},
      {"status 0 wins over an error event",
       exited(0),
       printed("{\"schema\":\"x/1\"}", child_failure),
       {{"content", {{{"type", "text"}, {"text", "{\"schema\":\"x/1\"}"}}}},
        {"isError", false},
        {"structuredContent", ok_object}},
       ""},
      {"another status is judged by the event", exited(1), printed("{\"schema\":\"x/1\"}", child_failure),
       tool_error_result(child_failure), ""},
      {"status 0 printing an array", exited(0), printed("[]"), nullptr,
       "the command printed JSON that is not an object"},
      {"killed without a word", killed(), printed(""), nullptr,
       "the command exited with signal: 9 (SIGKILL) and no error event"},
      {"status 2 with plain lines", exited(2), printed("", std::nullopt, {"c", "d", "e", "f", "g"}), nullptr,
       "the command exited with exit status: 2 and no error event; its stderr ended with:\nc\nd\ne\nf\ng"},
      {"waiting failed", core::fail(core::Error("ECHILD")), printed(""), nullptr,
       "cannot wait for the command: ECHILD"},
      {"reading failed", exited(0), core::fail(core::Error("EIO")), nullptr,
       "cannot read what the command printed: EIO"},
  };
  for (const auto& c : cases) {
    const json answer = answer_from_child(5, c.exit, c.output);
    EXPECT_EQ(answer["id"], 5) << c.fault;
    if (c.error.empty()) {
      // Every successful result gains resultType and the serverInfo meta, so the cases list only
      // what the tool itself gives.
      json expected = c.expected_result;
      expected["resultType"] = "complete";
      expected["_meta"] = {{"io.modelcontextprotocol/serverInfo", server_info()}};
      EXPECT_EQ(answer["result"], expected) << c.fault;
    } else {
      // -32603 is the JSON-RPC internal error code, and it is used for every failure case here.
      EXPECT_EQ(answer["error"], (json{{"code", -32603}, {"message", c.error}})) << c.fault;
    }
  }
}

TEST(AnswerFromChild, EmptyOutputNamesTheReadersComplaint) {
  const json answer = answer_from_child(1, exited(0), printed(""));
  const std::string message = answer["error"]["message"];
  // rfind at position 0 tests that the message starts with the prefix, and the size check requires
  // the reader's own complaint to follow it.
  EXPECT_EQ(message.rfind("the command printed no JSON object: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("the command printed no JSON object: ").size());
}

TEST(AnswerFromChild, InvalidUtf8IsReplacedBeforeParsing) {
  // The stray byte must come back as the replacement character U+FFFD, so the output still parses
  // as JSON.
  const json answer = answer_from_child(1, exited(0), printed("{\"a\":\"x\xff\"}\n"));
  EXPECT_EQ(answer["result"]["structuredContent"]["a"], "x\xef\xbf\xbd");
}

TEST(ToolErrorResult, TextLinesAndTrailingSpace) {
  const json with_causes = tool_error_result(core::Failure{"m", {"c1", "c2"}, "h"});
  EXPECT_EQ(with_causes["content"][0]["text"], "Error: m\n  Cause: c1\n  Cause: c2\n  Try:   h");
  // With an empty hint, the Try line ends at the colon, without the spaces that come before a
  // hint.
  const json empty_hint = tool_error_result(core::Failure{"m", {}, ""});
  EXPECT_EQ(empty_hint["content"][0]["text"], "Error: m\n  Try:");
  EXPECT_EQ(empty_hint["isError"], true);
  EXPECT_EQ(empty_hint["structuredContent"]["event"], "error");
}

}  // namespace
}  // namespace quorvane::mcp
