// The command-line parser over the program's own command table: arguments are the input split at
// NUL bytes, and the environment is empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/argparse.h"
#include "cli/command_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const cli::CommandDef root = cli::build_cli_command();
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() > 64) return 0;
  cli::ParseOptions options;
  options.env = [](const std::string&) { return std::optional<std::string>(); };
  cli::ParseResult parsed = cli::parse(root, args, options);
  if (parsed.error) (void)cli::render_error(*parsed.error);
  if (parsed.matches) (void)cli::cli_from_matches(std::move(*parsed.matches));
  return 0;
}
