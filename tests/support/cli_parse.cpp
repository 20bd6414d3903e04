/*
 * Test helpers that run the program's command table over an argument list and turn the outcome
 * into text. parse_line parses with variables from a map instead of the process environment, then
 * converts the matches to a Cli. A failure at either step gives the error and its unstyled text;
 * success gives only the Cli. summarize flattens the global flags and, through Describe, the
 * command into key=value pairs.
 */
#include "support/cli_parse.h"

#include <variant>

namespace quorvane::testing {

namespace {

// Joins items with commas inside brackets: {"a","b"} gives [a,b], and an empty list gives [].
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out + "]";
}

// The leading space lets it follow the command's fields directly.
std::string selection(const engine::Selection& s) {
  std::vector<std::string> categories;
  for (auto c : s.categories) categories.emplace_back(core::category_name(c));
  return " only=" + list(s.only) + " exclude=" + list(s.exclude) + " categories=" + list(categories) +
         " per_source=" + std::to_string(s.per_source);
}

// There is one overload per command alternative, as std::visit requires; booleans print as 0 or 1
// through std::to_string.
struct Describe {
  std::string operator()(const engine::Search& s) const {
    return "search query=" + list(s.query) + selection(s.selection) + " limit=" + std::to_string(s.limit) +
           " sort=" + (s.sort == engine::SortOrder::Newest ? "newest" : "relevance") +
           " refresh=" + std::to_string(s.refresh) + " offline=" + std::to_string(s.offline) +
           " timeout=" + std::to_string(s.timeout);
  }
  std::string operator()(const cli::Sources&) const { return "sources"; }
  std::string operator()(const cli::Inspect& i) const {
    return "inspect url=" + i.url + " offline=" + std::to_string(i.offline);
  }
  std::string operator()(const cli::Mcp&) const { return "mcp"; }
  std::string operator()(const cli::Bench& b) const {
    return "bench queries=" + list(b.queries) + selection(b.selection);
  }
  std::string operator()(const cli::CacheAction& a) const {
    if (std::holds_alternative<cli::CacheInfo>(a)) return "cache info";
    if (const auto* warm = std::get_if<cli::Warm>(&a)) return "cache warm dry_run=" + std::to_string(warm->dry_run);
    return "cache clear dry_run=" + std::to_string(std::get<cli::Clear>(a).dry_run);
  }
  std::string operator()(const cli::Doctor&) const { return "doctor"; }
  std::string operator()(const cli::Completion& c) const {
    // Indexes the shell table by the enum's integer value, so the table's order has to follow the
    // enum's.
    return "completion shell=" + cli::shell_values()[static_cast<std::size_t>(c.shell)].name;
  }
  std::string operator()(const cli::Man&) const { return "man"; }
  std::string operator()(const cli::Help& h) const { return "help topic=" + h.topic.value_or("-"); }
};

}  // namespace

std::string without_styles(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape followed by '[' opens a control sequence: bytes are skipped up to a final byte in
    // 0x40..0x7e, which the loop's ++i then passes. "\x1b[1mhi" gives "hi"; an escape without '['
    // is kept.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

ParsedLine parse_line(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int width) {
  cli::CommandDef root = cli::build_cli_command();
  cli::ParseOptions options;
  options.help_width = width;
  // Captures a copy of the map; names absent from it read as unset, whatever the process
  // environment holds.
  options.env = [env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  cli::ParseResult parsed = cli::parse(root, args, options);
  ParsedLine out;
  if (!parsed.ok()) {
    out.text = without_styles(cli::render_error(*parsed.error));
    out.error = std::move(parsed.error);
    return out;
  }
  // Reached only when parsing succeeded; converting the matches can still fail, and that error is
  // rendered the same way.
  auto read = cli::cli_from_matches(std::move(*parsed.matches));
  if (!read) {
    out.text = without_styles(cli::render_error(read.error()));
    out.error = std::move(read).error();
    return out;
  }
  out.cli = std::move(read).value();
  return out;
}

std::string summarize(const cli::Cli& cli) {
  // Indexed by the color enum's integer value, so these names must stay in the enum's order.
  const char* colors[] = {"auto", "always", "never"};
  std::string out = "quiet=" + std::to_string(cli.quiet) + " verbose=" + std::to_string(cli.verbose) +
                    " json=" + std::to_string(cli.json) + " color=" + colors[static_cast<int>(cli.color)] +
                    " no_color=" + std::to_string(cli.no_color) + " plain=" + std::to_string(cli.plain) +
                    " no_progress=" + std::to_string(cli.no_progress) + " cache_dir=" + cli.cache_dir.value_or("-") +
                    " connect_timeout=" + std::to_string(cli.connect_timeout);
  out += " | " + (cli.command ? std::visit(Describe{}, *cli.command) : std::string("none"));
  return out;
}

}  // namespace quorvane::testing
