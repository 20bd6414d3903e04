/*
 * Runs the command the parsed command line names, or the overview screen when it names none. With
 * no command, JSON output gets the help-topic listing and other output gets the styled overview.
 * Otherwise std::visit hands the command variant to Branch, which passes each alternative to its
 * runner together with the shared output settings. The overview is built from the command table:
 * for each group in overview_groups it walks command_entries in order, looks each entry up in a
 * freshly built CommandDef tree and prints its names and about line.
 */
#include "app/dispatch.h"

#include <array>
#include <variant>

#include "build_config.h"
#include "commands/bench.h"
#include "commands/cache.h"
#include "commands/completion.h"
#include "commands/doctor.h"
#include "commands/help.h"
#include "commands/inspect.h"
#include "commands/man.h"
#include "commands/sources.h"
#include "core/output.h"
#include "core/term.h"
#include "engine/search_driver.h"
#include "mcp/server.h"

namespace quorvane::app {

using namespace cli;

namespace {

// The overview's groups, in the order shown; each lists its commands in table order.
constexpr std::array<std::string_view, 3> overview_groups{"Search", "Upkeep", "Shell"};

// Matches a direct subcommand of root by its name or by a listed alias, returning the first match
// in declaration order, or null when none matches. Unlike CommandDef::find_subcommand it ignores
// hidden aliases, so the overview shows only visible names.
const CommandDef* find_command(const CommandDef& root, std::string_view name) {
  for (const auto& sub : root.subcommands) {
    if (sub.name == name) return &sub;
    for (const auto& alias : sub.aliases) {
      if (alias == name) return &sub;
    }
  }
  return nullptr;
}

// std::visit compiles only if there is an operator for every alternative of the command variant,
// so a new command needs a matching operator here. The two references are only valid for the
// duration of the visit in dispatch_command.
struct Branch {
  const Cli& cli;
  const core::OutputSettings& settings;

  core::Status operator()(const engine::Search& search) const {
    // Set before the search starts so that no request can leave the process.
    if (search.offline) core::settings_for_startup().offline.store(true);
    return engine::run_search(search, settings);
  }
  core::Status operator()(const Sources&) const { return commands::list_sources(settings); }
  core::Status operator()(const Inspect& inspect) const { return commands::run_inspect(inspect, settings); }
  core::Status operator()(const Mcp&) const { return mcp::run_mcp(cli, settings); }
  core::Status operator()(const Bench& bench) const {
    return commands::run_bench(bench.queries, bench.selection, settings);
  }
  core::Status operator()(const CacheAction& action) const {
    // The cache command receives only the json and colour parts of the settings.
    return commands::run_cache_command(action, settings.json, settings.color);
  }
  core::Status operator()(const Doctor&) const { return commands::run_doctor(settings); }
  core::Status operator()(const Completion& completion) const {
    return commands::print_completion(completion.shell, settings);
  }
  core::Status operator()(const Man&) const { return commands::print_man_page(settings); }
  core::Status operator()(const Help& help) const {
    return commands::show_help_topic(help.topic, settings.json, settings.color);
  }
};

}  // namespace

std::string overview_text(bool plain, std::string_view invoked) {
  constexpr core::Style heading = core::bold_blue;
  constexpr core::Style command = core::bold_green;
  constexpr core::Style muted = core::bright_black;
  // The header is a diamond glyph, or "*" under plain output, then the program name, then the
  // build version in muted style.
  std::string out = heading.paint(std::string(plain ? "*" : "◆") + " quorvane") + " " +
                    muted.paint(std::string("v") + build::version) + "\n";
  CommandDef root = build_cli_command();
  for (const std::string_view group : overview_groups) {
    out += "\n" + heading.paint(std::string(group) + ":") + "\n";
    for (const CommandEntry& entry : command_entries()) {
      if (entry.group != group) continue;
      const CommandDef* sub = find_command(root, entry.name);
      // An entry whose name the built tree lacks is left out of the screen rather than failing.
      if (sub == nullptr) continue;
      std::string names = sub->name;
      for (const auto& alias : sub->aliases) names += ", " + alias;
      // Pads the name column to 11 characters so descriptions line up; a 6-character name list
      // gains 5 spaces, while a list of 11 or more characters is kept whole and pushes its
      // description right.
      if (names.size() < 11) names.resize(11, ' ');
      // Escape sequences already in the about text are stripped, so only the styles painted here
      // reach the screen.
      out += "  " + command.paint(names) + " " + core::strip_escapes(sub->about) + "\n";
    }
  }
  std::string footer =
      "run " + std::string(invoked) + " -h for a summary, " + std::string(invoked) + " --help for everything";
  out += "\n" + muted.paint(footer) + "\n";
  return out;
}

core::Status show_overview(bool plain, core::ColorChoice color) {
  return core::stdout_stream(color).write(overview_text(plain, core::invoked_name()));
}

core::Status dispatch_command(Cli cli, const core::OutputSettings& settings) {
  if (!cli.command) {
    // Keeps a --json caller on JSON output even when no command is given.
    if (settings.json) return commands::show_help_topic(std::nullopt, true, settings.color);
    return show_overview(settings.plain, settings.color);
  }
  return std::visit(Branch{cli, settings}, *cli.command);
}

}  // namespace quorvane::app
