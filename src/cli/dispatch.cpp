// The search driver first: the failure kinds must be declared before core::Status is.
#include "commands/search.h"
#include "cli/dispatch.h"

#include <array>
#include <variant>

#include "build_config.h"
#include "core/output.h"
#include "core/term.h"

namespace quorvane::cli {

namespace {

// A heading of the bare-command overview and the command names listed under it, in display order.
struct Group {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// Static, so the groups are built once and shared by every call.
const std::array<Group, 3>& overview_groups() {
  static const std::array<Group, 3> groups{{
      {"Search", {"search", "sources", "inspect", "mcp"}},
      {"Upkeep", {"bench", "cache", "doctor"}},
      {"Shell", {"completion", "help"}},
  }};
  return groups;
}

// Looks only at the root's direct subcommands and matches the name or any alias; returns nullptr
// when none matches.
const CommandDef* find_command(const CommandDef& root, std::string_view name) {
  for (const auto& sub : root.subcommands) {
    if (sub.name == name) return &sub;
    for (const auto& alias : sub.aliases) {
      if (alias == name) return &sub;
    }
  }
  return nullptr;
}

// A command whose own work is not part of this build yet.
core::Error not_available(std::string_view name) {
  return core::Error("`" + std::string(name) + "` is not available in this build");
}

// Visitor over the Cli command variant, where std::visit needs one operator for every alternative.
// Only Search runs work; each other branch returns a failed Status carrying the not-available
// error.
struct Branch {
  const Cli& cli;
  const core::OutputSettings& settings;

  core::Status operator()(const engine::Search& search) const {
    // Set before the search starts so that no request can leave the process.
    if (search.offline) core::settings_for_startup().offline.store(true);
    return engine::run_search(search, settings);
  }
  core::Status operator()(const Sources&) const { return core::fail(not_available("sources")); }
  core::Status operator()(const Inspect&) const { return core::fail(not_available("inspect")); }
  core::Status operator()(const Mcp&) const { return core::fail(not_available("mcp")); }
  core::Status operator()(const Bench&) const { return core::fail(not_available("bench")); }
  core::Status operator()(const CacheAction&) const { return core::fail(not_available("cache")); }
  core::Status operator()(const Doctor&) const { return core::fail(not_available("doctor")); }
  core::Status operator()(const Completion&) const { return core::fail(not_available("completion")); }
  core::Status operator()(const Man&) const { return core::fail(not_available("man")); }
  core::Status operator()(const Help&) const { return core::fail(not_available("help")); }
};

}  // namespace

std::string overview_text(bool plain, std::string_view invoked) {
  constexpr core::Style heading = core::bold_blue;
  constexpr core::Style command = core::bold_green;
  constexpr core::Style muted = core::bright_black;
  // plain swaps the '◆' mark for '*'.
  std::string out = heading.paint(std::string(plain ? "*" : "◆") + " quorvane") + " " +
                    muted.paint(std::string("v") + build::version) + "\n";
  CommandDef root = build_cli_command();
  for (const auto& group : overview_groups()) {
    out += "\n" + heading.paint(std::string(group.name) + ":") + "\n";
    for (auto name : group.commands) {
      const CommandDef* sub = find_command(root, name);
      // A grouped name that is absent from the command table is skipped rather than printed.
      if (sub == nullptr) continue;
      std::string names = sub->name;
      for (const auto& alias : sub->aliases) names += ", " + alias;
      // Names are padded to 11 columns so the about texts line up, e.g. 'cache' gets six spaces;
      // longer name lists are left as they are and push their text right.
      if (names.size() < 11) names.resize(11, ' ');
      out += "  " + command.paint(names) + " " + core::strip_escapes(sub->about) + "\n";
    }
  }
  std::string footer = "run " + std::string(invoked) + " -h for a summary, " + std::string(invoked) + " --help for everything";
  out += "\n" + muted.paint(footer) + "\n";
  return out;
}

core::Status show_overview(bool plain, core::ColorChoice color) {
  // Writes the overview to standard output with the given color choice and returns that write's
  // status.
  return core::stdout_stream(color).write(overview_text(plain, core::invoked_name()));
}

core::Status dispatch_command(Cli cli, const core::OutputSettings& settings) {
  // With no command the overview is shown, except that JSON output fails with the not-available
  // error.
  if (!cli.command) {
    if (settings.json) return core::fail(not_available("help --json"));
    return show_overview(settings.plain, settings.color);
  }
  // Branch holds cli by reference; the by-value parameter lives until the visit returns.
  return std::visit(Branch{cli, settings}, *cli.command);
}

}  // namespace quorvane::cli
