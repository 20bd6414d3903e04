#pragma once

// Parses a command line against the program's own table, as the entry does, without the process
// environment: tests hand in the variables they want.

#include <map>
#include <string>
#include <vector>

#include "cli/argparse.h"
#include "cli/command_table.h"

namespace quorvane::testing {

struct ParsedLine {
  std::optional<cli::Cli> cli;
  std::optional<cli::ParseError> error;
  std::string text;  // the rendered error or help, without styles
};

std::string without_styles(std::string_view text);

ParsedLine parse_line(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                      int width = 100);

// A one-line summary of a parsed command line, for tables of expected results.
std::string summarize(const cli::Cli& cli);

}  // namespace quorvane::testing
