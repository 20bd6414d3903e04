/*
 * Turns a refused command line or a failed command into what the user sees and an exit status. A
 * usage error either prints the help or version text it stands for and exits 0, or is reported and
 * exits 2. A run error is reported and exits 1. Every report goes to standard error, either as one
 * compact JSON event or as styled text whose color `decide` settles. `usage_failure` takes the
 * rendered parse error apart into the same Failure shape a run error has, so both JSON paths emit
 * one kind of event.
 */
#include "cli/error_report.h"

#include "core/output.h"
#include "core/term.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::cli {

namespace {

// Always and Never override the terminal check; only Auto asks `core::color_decision` about the
// given stream.
bool decide(core::ColorChoice choice, core::Stream stream) {
  switch (choice) {
    case core::ColorChoice::Always:
      return true;
    case core::ColorChoice::Never:
      return false;
    case core::ColorChoice::Auto:
      break;
  }
  return core::color_decision(stream);
}

// The event is a single JSON line on standard error, always written without color so it stays
// machine-readable. A failed write is ignored.
void write_event(const core::Failure& failure) {
  std::string line;
  core::write_json_compact(core::error_event_json(failure), line);
  line += '\n';
  (void)core::StyledWriter(core::Stream::Stderr, false).write(line);
}

}  // namespace

core::Failure usage_failure(const ParseError& error) {
  // Escapes are stripped before splitting, so the "error: " and "tip: " prefix tests below see
  // plain text.
  std::string text = core::strip_escapes(render_error(error));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // CRLF endings lose their carriage return, and lines that are blank after trimming are
    // dropped. For example, "error: x\n\n  tip: y\r\n" becomes ["error: x", "tip: y"].
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string trimmed(core::trim_white_space(line));
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    start = end + 1;
  }
  core::Failure failure;
  // This default hint stays unless a "tip: " line replaces it. On empty text the failure keeps it
  // with an empty message.
  failure.try_hint = "run with --help to see what is accepted";
  if (lines.empty()) return failure;
  failure.message = lines.front();
  // 7 is the length of "error: ".
  if (failure.message.starts_with("error: ")) failure.message.erase(0, 7);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // On the lines after the first, a tip replaces the hint, so the last tip wins. Usage and "For
    // more information" lines are dropped, and every other line becomes a cause.
    if (line.starts_with("tip: ")) {
      failure.try_hint = line.substr(5);
    } else if (!line.starts_with("Usage:") && !line.starts_with("For more information")) {
      failure.causes.push_back(line);
    }
  }
  return failure;
}

int report_usage_error(const ParseError& error, bool json, core::ColorChoice color) {
  if (is_display_kind(error.kind)) {
    core::Stream stream =
        error.kind == ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand ? core::Stream::Stderr : core::Stream::Stdout;
    core::Status written = core::StyledWriter(stream, decide(color, stream)).write(error.text);
    // Help or version asked for and not delivered is a failed command, as it is for `help`. The
    // help shown on standard error for a missing subcommand is a diagnostic, dropped like any other.
    if (!written && stream == core::Stream::Stdout) {
      core::OutputSettings settings;
      settings.json = json;
      settings.color = color;
      return report_run_error(written.error(), settings);
    }
    return 0;
  }
  if (json) {
    write_event(usage_failure(error));
  } else {
    (void)core::StyledWriter(core::Stream::Stderr, decide(color, core::Stream::Stderr)).write(render_error(error));
  }
  // Every other refused command line exits 2, whether or not the report could be written.
  return 2;
}

core::Failure build_error_report(const core::Error& error) { return core::failure_from_error(error); }

std::string run_error_text(const core::Failure& failure) {
  std::string out = core::bold_red.paint("Error:") + " " + failure.message + "\n";
  for (const auto& cause : failure.causes) out += "  Cause: " + cause + "\n";
  out += "  Try:   " + failure.try_hint + "\n";
  return out;
}

int report_run_error(const core::Error& error, const core::OutputSettings& settings) {
  // A closed standard output ends the run quietly with status 0, with nothing printed.
  if (error.is_stdout_closed()) return 0;
  core::Failure failure = build_error_report(error);
  if (settings.json) {
    write_event(failure);
  } else {
    (void)core::StyledWriter(core::Stream::Stderr, decide(settings.color, core::Stream::Stderr))
        .write(run_error_text(failure));
  }
  return 1;
}

}  // namespace quorvane::cli
