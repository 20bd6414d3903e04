/*
 * Entry point of the program: it installs signal handling, then pre-scans the raw arguments for
 * the output form so that even a parse error is printed as asked. After parsing, it derives the
 * per-command output settings and writes the process-wide settings through settings_for_startup:
 * progress mode, stderr colour, symbols, cache budget, cache directory and connect timeout. It
 * then dispatches and maps the status to an exit code. The SIGPIPE handler reads sigpipe_default,
 * which is cleared only for the mcp command.
 */
#include "app/program.h"

#include <csignal>
#include <cstdlib>
#include <limits>

#include "app/dispatch.h"
#include "cli/argparse.h"
#include "cli/command_table.h"
#include "cli/describe.h"
#include "cli/error_report.h"
#include "core/term.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane {

namespace {

// While sigpipe_default is set, this restores the default action and unblocks SIGPIPE, which is
// blocked while its own handler runs. It then raises the signal again, so the process ends by it.
// While the flag is cleared the handler simply returns, and the write that hit the closed pipe
// fails with EPIPE instead.
extern "C" void on_sigpipe(int) {
  if (!core::settings().sigpipe_default.load(std::memory_order_relaxed)) return;
  // End the way a pipeline expects: by the signal itself, without a word.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(SIGPIPE);
}

void install_sigpipe_handler() {
  std::signal(SIGPIPE, SIG_IGN);
  // The value-initialised struct leaves sa_flags at zero, so SIGPIPE stays blocked inside the
  // handler and no SA_RESTART applies; the result of sigaction is not checked.
  struct sigaction action {};
  action.sa_handler = on_sigpipe;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGPIPE, &action, nullptr);
}

void settle_diagnostics(const cli::Cli& cli, const core::OutputSettings& out) {
  core::Settings& settings = core::settings_for_startup();
  // Progress mode depends on whether stderr is a terminal, and stderr colour is decided for stderr
  // on its own under Auto.
  settings.progress_mode = progress_mode_for(cli, core::is_terminal(core::Stream::Stderr));
  switch (out.color) {
    case core::ColorChoice::Never:
      settings.stderr_color = false;
      break;
    case core::ColorChoice::Always:
      settings.stderr_color = true;
      break;
    case core::ColorChoice::Auto:
      settings.stderr_color = core::color_decision(core::Stream::Stderr);
      break;
  }
  settings.unicode_symbols = !out.plain;
}

}  // namespace

core::OutputSettings output_settings(const cli::Cli& cli) {
  core::OutputSettings out;
  out.json = cli.json;
  out.plain = cli.plain;
  out.progress = !cli.no_progress;
  // Quiet is tested first, so -q together with -vv still gives Quiet.
  out.verbosity = cli.quiet          ? core::Verbosity::Quiet
                  : cli.verbose >= 1 ? core::Verbosity::Verbose
                                     : core::Verbosity::Normal;
  // --plain or --no-color overrides even an explicit --color always.
  out.color = cli.plain || cli.no_color ? core::ColorChoice::Never : cli.color;
  return out;
}

// The order of the tests sets the precedence: quiet, then json, then plain status lines. For
// example, --json on a terminal gives JsonEvents, and output to a pipe without --json gives
// StatusLines.
core::ProgressMode progress_mode_for(const cli::Cli& cli, bool stderr_is_terminal) {
  // Quiet silences status events even under --json; the final error still prints.
  if (cli.quiet) return core::ProgressMode::NoStatus;
  if (cli.json) return core::ProgressMode::JsonEvents;
  if (cli.no_progress || !stderr_is_terminal) return core::ProgressMode::StatusLines;
  return core::ProgressMode::Animated;
}

PreScan prescan_arguments(const std::vector<std::string>& args) {
  PreScan scan;
  // A colour value that parse_color_choice rejects leaves the earlier choice, so the last valid
  // colour wins.
  auto take_color = [&](std::string_view value) {
    if (auto choice = cli::parse_color_choice(core::utf8_lossy(value))) scan.color = *choice;
  };
  // Only the output-form options are looked for, and the scan stops at "--", after which every
  // token is a plain word.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "--json") {
      scan.json = true;
    } else if (arg == "--plain") {
      scan.plain = true;
    } else if (arg == "--no-color") {
      scan.no_color = true;
    } else if (arg == "--color") {
      // Takes the next token as the value whatever it is, so that token is not itself scanned; a
      // trailing --color with nothing after it is ignored.
      if (i + 1 < args.size()) take_color(args[++i]);
    } else if (arg.size() >= 8 && arg.starts_with("--color=")) {
      take_color(std::string_view(arg).substr(8));
    }
  }
  return scan;
}

// Accepts surrounding white space, one leading "+" and digits only; megabytes are decimal. For
// example, " +250 " gives 250 and then 250,000,000 bytes, while "0", "10001", "" and "2.5" are
// refused. On refusal bytes stays empty and error holds the message.
CacheBudget parse_cache_budget(std::string_view raw) {
  constexpr std::uint64_t low = 1;
  constexpr std::uint64_t high = 10000;
  CacheBudget budget;
  auto refuse = [&] {
    budget.error = "invalid value '" + core::utf8_lossy(raw) + "' for QUORVANE_CACHE_MAX_MB: whole megabytes from " +
                   std::to_string(low) + " to " + std::to_string(high) +
                   "\n\ntip: set it to a number such as 100, or unset it for the 30 MB default\n";
    return budget;
  };
  if (!core::is_valid_utf8(raw)) return refuse();
  std::string_view text = core::trim_white_space(raw);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return refuse();
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The overflow guard refuses before value * 10 + digit could pass the maximum, so a very long
    // digit string cannot wrap around into the accepted range.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return refuse();
    value = value * 10 + digit;
  }
  if (value < low || value > high) return refuse();
  budget.bytes = value * 1'000'000;
  return budget;
}

int program_main(int argc, char** argv) {
  install_sigpipe_handler();
  // Under a file-size limit (ulimit -f) a write past it then fails with EFBIG, as any refused write
  // does, instead of ending the program: a cache file too large to store is only a cache miss.
  std::signal(SIGXFSZ, SIG_IGN);
  core::Settings& settings = core::settings_for_startup();
  // argv0 stays empty when the system passes no arguments at all.
  settings.argv0 = argc > 0 ? argv[0] : "";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  PreScan scan = prescan_arguments(args);
  // Mirrors output_settings, so usage errors printed before any settings exist obey --plain and
  // --no-color.
  core::ColorChoice parser_color = scan.plain || scan.no_color ? core::ColorChoice::Never : scan.color;

  cli::NamedCommand named = cli::build_named_cli_command();
  cli::ParseOptions options;
  options.bin_name = named.bin_name;
  options.help_width = named.width;
  cli::ParseResult parsed = cli::parse(named.root, args, options);
  // Help and version displays also come back as parse errors and leave here, before any
  // process-wide setting other than argv0 is written.
  if (!parsed.ok()) return cli::report_usage_error(*parsed.error, scan.json, parser_color);
  auto read = cli::cli_from_matches(std::move(*parsed.matches));
  if (!read) return cli::report_usage_error(read.error(), scan.json, parser_color);
  cli::Cli cli = std::move(read).value();

  // Under mcp, a closed pipe makes writes fail with EPIPE rather than ending the process.
  if (cli.command && std::holds_alternative<cli::Mcp>(*cli.command)) {
    settings.sigpipe_default.store(false, std::memory_order_relaxed);
  }
  core::OutputSettings out = output_settings(cli);
  settle_diagnostics(cli, out);

  // Read only after the command line parses, and a bad value is reported as a usage error in the
  // pre-scanned output form.
  if (const char* raw = std::getenv("QUORVANE_CACHE_MAX_MB")) {
    CacheBudget budget = parse_cache_budget(raw);
    if (!budget.bytes) {
      return cli::report_usage_error(cli::make_usage_error(cli::ErrorKind::ValueValidation, budget.error), scan.json,
                                     parser_color);
    }
    // A budget already present in the settings is kept; the variable only fills an empty one.
    if (!settings.cache_budget) settings.cache_budget = budget.bytes;
  }
  if (cli.cache_dir && !settings.cache_dir_override) settings.cache_dir_override = cli.cache_dir;
  // Any number of seconds is accepted; beyond what the cell holds it is as good as no limit.
  settings.connect_timeout =
      static_cast<unsigned>(std::min<std::uint64_t>(cli.connect_timeout, std::numeric_limits<unsigned>::max()));

  core::Status status = app::dispatch_command(std::move(cli), out);
  if (status.ok()) return 0;
  // Any failed status is turned into its exit code by report_run_error.
  return cli::report_run_error(status.error(), out);
}

}  // namespace quorvane
