/*
 * Renders the help command's topics. The two fixed topics, exit codes and environment, are matched
 * by name before any subcommand is looked up. Everything else goes through the long help renderer
 * of the command-line definition. show_help_topic picks either the description module's JSON
 * documents or the text from help_topic_text.
 */
#include "commands/help.h"

#include <algorithm>
#include <vector>

#include "cli/argparse.h"
#include "cli/describe.h"
#include "cli/help_render.h"
#include "core/output.h"

namespace quorvane::commands {

namespace {

// Pads by bytes and only ever lengthens: a text already at or past the width is returned whole.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

}  // namespace

std::string exit_codes_text() {
  std::string out;
  for (const auto& row : cli::exit_code_table()) {
    out += "  " + padded(std::to_string(row.code), 3) + "  " + std::string(row.meaning) + "\n";
  }
  return out;
}

std::string environment_text(std::optional<std::size_t> width) {
  const auto table = cli::environment_topic();
  std::size_t name_width = 0;
  for (const auto& row : table) name_width = std::max(name_width, row.first.size());
  std::optional<std::size_t> wrap;
  // The 4 is the two leading spaces plus the two after the name. For example, with names up to 16
  // wide at 80 columns, 80 - 20 = 60 columns remain for meanings.
  if (width) wrap = std::max<std::size_t>(*width > name_width + 4 ? *width - (name_width + 4) : 0, 20);
  std::string out;
  for (const auto& [name, meaning] : table) {
    const std::vector<std::string> lines = core::wrap_text(meaning, wrap);
    out += "  " + padded(name, name_width) + "  " + lines.front() + "\n";
    // Continuation lines are indented by name_width + 4, so they start under the first line of the
    // meaning.
    for (std::size_t i = 1; i < lines.size(); ++i) out += std::string(name_width + 4, ' ') + lines[i] + "\n";
  }
  return out;
}

std::string help_topic_text(const std::optional<std::string>& topic, const cli::NamedCommand& named,
                            std::optional<std::size_t> output_width) {
  // The fixed topics are tested first, so these two names never reach the subcommand lookup.
  if (topic == "exit-codes") return exit_codes_text();
  if (topic == "environment") return environment_text(output_width);
  std::vector<std::string> path;
  if (topic) {
    const cli::CommandDef* found = named.root.find_subcommand(*topic);
    // A topic that names no subcommand yields empty text rather than an error.
    if (found == nullptr) return {};
    path.push_back(found->name);
  }
  // With no topic the path stays empty, and the root's long help is rendered.
  return cli::render_help(named.root, path, cli::HelpKind::Long, named.bin_name, named.width);
}

core::Status show_help_topic(const std::optional<std::string>& topic, bool json, core::ColorChoice color) {
  if (json) {
    if (!topic) return core::print_json_document(color, cli::surface_document());
    if (*topic == "exit-codes") return core::print_json_document(color, cli::exit_codes_document());
    if (*topic == "environment") return core::print_json_document(color, cli::environment_document());
    return core::print_json_document(color, cli::command_document(*topic));
  }
  return core::stdout_stream(color).write(help_topic_text(topic, cli::build_named_cli_command(), core::output_width()));
}

}  // namespace quorvane::commands
