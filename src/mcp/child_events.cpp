/*
 * Reads a tool call's child's standard error and splits it into lines, echoing each line to our
 * own standard error and folding it into a report. Error events of the quorvane-events/1 schema
 * become the failure, other events are ignored, and other non-empty lines join a short tail.
 */
#include "mcp/child_events.h"

#include <unistd.h>

#include <cerrno>

#include "core/json_read.h"
#include "core/process.h"
#include "core/term.h"
#include "core/text.h"

namespace quorvane::mcp {

namespace {

constexpr std::string_view usage_tip = "run with --help to see what is accepted";
constexpr std::string_view mcp_usage_tip = "pass the arguments tools/list gives this tool, with the values it lists";

// Cuts the string where the trimmed view ends, so only trailing white space goes and leading white
// space stays; an all-blank line becomes empty.
std::string trimmed_end(std::string text) {
  const std::string_view kept = core::trim_white_space(text);
  if (kept.empty()) return {};
  text.resize(static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
  return text;
}

}  // namespace

void take_child_line(ChildReport& report, const std::string& text) {
  auto parsed = core::read_json_document(text);
  const bool event =
      parsed && parsed->is_object() && parsed->contains("schema") && (*parsed)["schema"] == "quorvane-events/1";
  if (event) {
    const auto kind = parsed->find("event");
    if (kind == parsed->end() || *kind != "error") return;
    std::optional<core::Failure> failure = core::failure_from_json(*parsed);
    if (!failure) return;
    // The child's usage tip points at command-line help, which an MCP client cannot use, so it is
    // swapped for one about the tool's arguments.
    if (failure->try_hint == usage_tip) failure->try_hint = mcp_usage_tip;
    report.failure = std::move(failure);
    return;
  }
  if (text.empty()) return;
  // The tail holds at most stderr_tail_limit lines, and the oldest is dropped first.
  if (report.last_lines.size() >= stderr_tail_limit) report.last_lines.pop_front();
  report.last_lines.push_back(text);
}

core::Result<ChildReport> read_child_events(int fd) {
  ChildReport report;
  const core::StyledWriter echo(core::Stream::Stderr, core::color_decision(core::Stream::Stderr));
  std::string pending;
  auto take = [&](std::string_view bytes) {
    std::string text = trimmed_end(core::utf8_lossy(bytes));
    (void)echo.write(text + "\n");
    take_child_line(report, text);
  };
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      core::close_handle(fd);
      return core::fail(core::Error::from_errno(saved));
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Every complete line in the buffer is taken, and the remainder after the last newline stays
    // pending until a later read completes it.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      take(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
  }
  // A last line with no newline is still taken at the end of input.
  if (!pending.empty()) take(pending);
  core::close_handle(fd);
  return report;
}

}  // namespace quorvane::mcp
