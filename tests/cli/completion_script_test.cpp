#include "cli/completion_script.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/command_table.h"
#include "cli/roff.h"
#include "support/cli_parse.h"

namespace quorvane::cli {
namespace {

const CompletionNode* node(const std::vector<CompletionNode>& nodes, std::string_view key) {
  for (const auto& n : nodes) {
    if (n.key == key) return &n;
  }
  return nullptr;
}

const CompletionOption* option(const CompletionNode& n, std::string_view long_name) {
  for (const auto& o : n.options) {
    if (o.long_name == long_name) return &o;
  }
  return nullptr;
}

std::vector<std::string> words(const CompletionNode& n) {
  std::vector<std::string> out;
  for (const auto& sub : n.subcommands) {
    if (sub.offered) out.push_back(sub.word);
  }
  return out;
}

// Every command of the definition with its key, hidden ones included: the parser accepts them.
void every_command(const CommandDef& command, const std::string& key,
                   std::vector<std::pair<std::string, const CommandDef*>>& out) {
  out.emplace_back(key, &command);
  for (const auto& sub : command.subcommands) every_command(sub, key + "__" + sub.name, out);
}

TEST(CompletionNodes, FollowTheCommandTree) {
  const auto nodes = completion_nodes(build_cli_command(), "qvn");
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.front().key, "qvn");
  // Aliases lead where their command does; the hidden `man` is followed, so that the words after
  // it complete as its own, but never offered.
  const auto top = words(nodes.front());
  EXPECT_NE(std::find(top.begin(), top.end(), "s"), top.end());
  EXPECT_EQ(std::find(top.begin(), top.end(), "man"), top.end());
  const CompletionNode* man = node(nodes, "qvn__man");
  ASSERT_NE(man, nullptr);
  EXPECT_TRUE(man->subcommands.empty());
  EXPECT_TRUE(man->positionals.empty());
  EXPECT_NE(option(*man, "json"), nullptr);
  int followed = 0;
  for (const auto& sub : nodes.front().subcommands) {
    if (sub.word == "s") {
      EXPECT_EQ(sub.target, "qvn__search");
    }
    if (sub.word == "man") {
      ++followed;
      EXPECT_EQ(sub.target, "qvn__man");
      EXPECT_FALSE(sub.offered);
    }
  }
  EXPECT_EQ(followed, 1);
  const CompletionNode* cache = node(nodes, "qvn__cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(words(*cache), (std::vector<std::string>{"info", "warm", "clear"}));
  ASSERT_NE(node(nodes, "qvn__cache__warm"), nullptr);
  EXPECT_NE(option(*node(nodes, "qvn__cache__warm"), "dry-run"), nullptr);
}

TEST(CompletionNodes, GlobalOptionsReachEveryLevelAndVersionOnlyTheTop) {
  const auto nodes = completion_nodes(build_cli_command(), "quorvane");
  for (const auto& n : nodes) {
    SCOPED_TRACE(n.key);
    for (const char* global : {"quiet", "verbose", "json", "color", "no-color", "plain", "no-progress", "cache-dir",
                               "connect-timeout", "help"}) {
      EXPECT_NE(option(n, global), nullptr) << global;
    }
    EXPECT_EQ(option(n, "version") != nullptr, n.key == "quorvane");
    // Options local to search do not leak into its siblings.
    EXPECT_EQ(option(n, "sort") != nullptr, n.key == "quorvane__search");
  }
}

TEST(CompletionNodes, ValueSets) {
  const auto nodes = completion_nodes(build_cli_command(), "qvn");
  const CompletionNode& search = *node(nodes, "qvn__search");
  struct Case {
    std::string_view long_name;
    std::vector<std::string> values;
    bool delimited;
    bool path;
  };
  std::vector<std::string> categories;
  for (const auto& value : category_values()) categories.push_back(value.name);
  const std::vector<Case> cases{
      {"color", {"auto", "always", "never"}, false, false},
      {"sort", {"relevance", "newest"}, false, false},
      {"source", source_ids(), true, false},  // left out of help, still completed
      {"exclude", source_ids(), true, false},
      {"category", categories, true, false},
      {"cache-dir", {}, false, true},
      {"limit", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.long_name));
    const CompletionOption* o = option(search, c.long_name);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->takes_value);
    EXPECT_EQ(o->values, c.values);
    EXPECT_EQ(o->descriptions.size(), o->values.size());
    EXPECT_EQ(o->delimited, c.delimited);
    EXPECT_EQ(o->path, c.path);
  }
  // Each value keeps its own one-line text from the table, for the shells that show one per value.
  for (const auto& [long_name, values] : {std::pair{"category", &category_values()}, std::pair{"sort", &sort_values()},
                                          std::pair{"color", &color_values()}}) {
    const CompletionOption& o = *option(search, long_name);
    ASSERT_EQ(o.descriptions.size(), values->size()) << long_name;
    for (std::size_t i = 0; i < values->size(); ++i) {
      EXPECT_FALSE(o.descriptions[i].empty()) << (*values)[i].name;
      EXPECT_EQ(o.descriptions[i], (*values)[i].help) << (*values)[i].name;
    }
  }
  const CompletionNode& completion = *node(nodes, "qvn__completion");
  ASSERT_EQ(completion.positionals.size(), 1u);
  EXPECT_EQ(completion.positionals[0].values,
            (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  const CompletionNode& help = *node(nodes, "qvn__help");
  ASSERT_EQ(help.positionals.size(), 1u);
  EXPECT_EQ(help.positionals[0].values, help_topics());
  ASSERT_EQ(search.positionals.size(), 1u);
  EXPECT_TRUE(search.positionals[0].repeats);
}

// Whatever the table holds, every script and the page name it: nothing is kept by hand beside it.
TEST(CompletionScripts, NameEveryOptionSubcommandAndValueOfTheTable) {
  const CommandDef root = build_cli_command();
  std::vector<std::pair<std::string, const CommandDef*>> commands;
  every_command(root, "qvn", commands);
  std::string page;
  ASSERT_TRUE(write_man_page(build_plain_cli_command(), "2020-01-01", page).ok());
  for (const Shell shell : {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::Powershell, Shell::Zsh}) {
    std::string script;
    write_completion_script(shell, root, "qvn", script);
    SCOPED_TRACE(shell_values()[static_cast<std::size_t>(shell)].name);
    const bool fish = shell == Shell::Fish;  // fish names options by -l NAME and -s X
    for (const auto& [key, command] : commands) {
      EXPECT_NE(script.find(key), std::string::npos) << key;
      for (const auto& sub : command->subcommands) {
        EXPECT_NE(script.find("'" + sub.name + "'"), std::string::npos) << sub.name;
        for (const auto& alias : sub.aliases) EXPECT_NE(script.find("'" + alias + "'"), std::string::npos) << alias;
      }
      for (const auto& arg : command->args) {
        if (arg.hidden) continue;
        if (!arg.long_name.empty()) {
          EXPECT_NE(script.find(fish ? "-l " + arg.long_name : "--" + arg.long_name), std::string::npos)
              << arg.long_name;
          if (shell == Shell::Bash) {
            EXPECT_NE(page.find("\\fB" + roff_escape("--" + arg.long_name) + "\\fR"), std::string::npos)
                << arg.long_name;
          }
        }
        if (arg.short_name != 0) {
          EXPECT_NE(script.find(fish ? std::string("-s ") + arg.short_name : std::string("-") + arg.short_name),
                    std::string::npos)
              << arg.short_name;
          if (shell == Shell::Bash) {
            EXPECT_NE(page.find(std::string("\\fB\\-") + arg.short_name + "\\fR"), std::string::npos) << arg.short_name;
          }
        }
        for (const auto& value : arg.possible_values)
          EXPECT_NE(script.find(value.name), std::string::npos) << value.name;
      }
    }
  }
}

// The parser's reading of "--" that every script's walker follows (tests/e2e/test_completion_man.py
// drives the scripts through it): where an option's value is due, "--" is no value (the value is
// reported missing) but the end of the options; written into the option's own word it is the value,
// and so is a lone "-".
TEST(CompletionScripts, FollowTheParsersReadingOfADoubleDash) {
  struct Case {
    std::vector<std::string> args;
    std::string_view value;  // the value the option took; empty when it took none
  };
  const std::vector<Case> cases{
      // Where a value is due: none, whatever follows.
      {{"search", "--color", "--"}, ""},
      {{"search", "--color", "--", "sea"}, ""},
      {{"search", "-s", "--", "-x"}, ""},
      {{"-v", "search", "-c", "--"}, ""},
      {{"--color", "--", "search"}, ""},
      // In the option's own word, or a lone "-": the value.
      {{"search", "--color=--"}, "--"},
      {{"search", "-s--"}, "--"},
      {{"search", "-s=--"}, "--"},
      {{"search", "-s", "-"}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = testing::parse_line(c.args);
    ASSERT_TRUE(parsed.error.has_value());
    if (c.value.empty()) {
      EXPECT_EQ(parsed.error->kind, ErrorKind::NoValue) << parsed.text;
    } else {
      // None of these options accepts it, so the parser names the value it took.
      EXPECT_EQ(parsed.error->kind, ErrorKind::InvalidValue) << parsed.text;
      EXPECT_NE(parsed.text.find("invalid value '" + std::string(c.value) + "'"), std::string::npos) << parsed.text;
    }
  }
  // After the "--" that ends the options, an option's name is a query word like any other.
  const auto words = testing::parse_line({"search", "--", "--color", "-s"});
  ASSERT_TRUE(words.cli.has_value()) << words.text;
  EXPECT_NE(testing::summarize(*words.cli).find("query=[--color,-s]"), std::string::npos);
}

TEST(CompletionScripts, CompleteTheNameTheyAreGiven) {
  const CommandDef root = build_cli_command();
  struct Case {
    Shell shell;
    std::string_view registration;
  };
  const std::vector<Case> cases{
      {Shell::Bash, "complete -F _qvn 'qvn'"},
      {Shell::Zsh, "#compdef qvn\n"},
      {Shell::Fish, "complete -c 'qvn' -f"},
      {Shell::Elvish, "set edit:completion:arg-completer['qvn']"},
      {Shell::Powershell, "Register-ArgumentCompleter -Native -CommandName 'qvn'"},
  };
  for (const auto& c : cases) {
    std::string script;
    write_completion_script(c.shell, root, "qvn", script);
    EXPECT_NE(script.find(c.registration), std::string::npos) << script.substr(0, 200);
    for (const char* other : {"'quorvane'", "quorvane__", "_quorvane"}) {
      EXPECT_EQ(script.find(other), std::string::npos) << other << ": only the given name is completed";
    }
  }
}

}  // namespace
}  // namespace quorvane::cli
