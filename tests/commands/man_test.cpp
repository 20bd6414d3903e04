#include "commands/man.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "cli/command_table.h"

namespace quorvane::commands {
namespace {

TEST(ManPageExtras, EscapedSectionsInOrder) {
  const std::string extras = man_page_extras(cli::build_plain_cli_command());
  const std::string issues = [] {
    std::string out;
    for (const char c : std::string_view(build::issues_page)) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  }();
  const std::string want =
      ".SH EXAMPLES\n.nf\n"
      "  qvn search sea surface temperature              every source, ranked\n"
      "  qvn s mnist \\-s huggingface,kaggle               only these sources\n"
      "  qvn s census \\-\\-json | jq \\-r '.results[].url'    one field per line\n"
      ".fi\n.SH \"EXIT STATUS\"\n"
      ".TP\n\\fB0\\fR\nsuccess; for search, at least one source answered, even with no results\n"
      ".TP\n\\fB1\\fR\nfailure: an error, every source failed or none could run, or a catalog failed to download\n"
      ".TP\n\\fB2\\fR\nusage error: an unknown command, flag or value\n"
      ".TP\n\\fB130\\fR\ninterrupted by Ctrl\\-C\n"
      ".SH \"REPORTING BUGS\"\n" +
      issues + "\n";
  EXPECT_EQ(extras, want);
}

TEST(ManPageExtras, BackslashesAreEscapedBeforeHyphens) {
  cli::CommandDef root;
  root.after_help = "Examples:\n  a\\-b -c";
  const std::string extras = man_page_extras(root);
  EXPECT_NE(extras.find(".nf\n  a\\e\\-b \\-c\n.fi\n"), std::string::npos) << extras;
}

TEST(ManPageExtras, GoBeforeTheFirstVersionSectionOrAtTheEnd) {
  const std::vector<std::tuple<std::string, std::string>> cases{
      {".SH NAME\nx\n.SH VERSION\nv1\n", ".SH NAME\nx\nEXTRA\n.SH VERSION\nv1\n"},
      {".SH VERSION\na\n.SH VERSION\nb\n", "EXTRA\n.SH VERSION\na\n.SH VERSION\nb\n"},
      {".SH NAME\nx\n", ".SH NAME\nx\nEXTRA\n"},
      {"", "EXTRA\n"},
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(insert_man_page_extras(page, "EXTRA\n"), want) << page;
}

TEST(ManPageText, NamesTheProgramInFullAndKeepsOptionTextsAsWritten) {
  const auto page = man_page_text();
  ASSERT_TRUE(page.ok());
  EXPECT_NE(page->find(".SH NAME\nquorvane \\- "), std::string::npos);
  const auto examples = page->find(".SH EXAMPLES");
  const auto status = page->find(".SH \"EXIT STATUS\"");
  const auto bugs = page->find(".SH \"REPORTING BUGS\"");
  const auto version = page->find(".SH VERSION");
  ASSERT_NE(version, std::string::npos);
  EXPECT_LT(examples, status);
  EXPECT_LT(status, bugs);
  EXPECT_LT(bugs, version);
  // The parser's build folds value lists into long help; the page lists values its own way, once.
  EXPECT_EQ(page->find("\x1b["), std::string::npos);
  EXPECT_EQ(page->find("- auto:"), std::string::npos);
}

TEST(ManPageFolder, FromTmpdir) {
  namespace fs = std::filesystem;
  const fs::path here = fs::current_path();
  const std::vector<std::pair<const char*, fs::path>> cases{
      {nullptr, "/tmp"},
      {"/var/scratch", "/var/scratch"},
      {"", here},
      {"relative/dir", here / "relative/dir"},
  };
  for (const auto& [tmpdir, want] : cases) {
    const auto folder = man_page_folder(tmpdir);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, want) << (tmpdir == nullptr ? "(unset)" : tmpdir);
  }
}

enum class SignalAt { Armed, HeldBack, StartedIgnored, AfterGuard };

// Runs in the death test's child: the signal arrives at the chosen moment of a guard's life.
[[noreturn]] void signal_page_guard(const std::filesystem::path& page, int signal, SignalAt at) {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  if (at == SignalAt::StartedIgnored) (void)std::signal(signal, SIG_IGN);
  {
    PageFileGuard guard;
    if (at == SignalAt::HeldBack) (void)std::raise(signal);
    guard.arm(page);
    if (at != SignalAt::AfterGuard) (void)std::raise(signal);
  }
  if (at == SignalAt::AfterGuard) (void)std::raise(signal);
  ::_exit(0);
}

TEST(PageFileGuardDeathTest, TheFileGoesAndTheSignalStillEndsTheProgram) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("quorvane-guard-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Case {
    const char* name;
    SignalAt at;
  };
  const std::vector<Case> cases{
      {"while armed", SignalAt::Armed},
      {"before arming, held back until then", SignalAt::HeldBack},
      {"ignored from the start, stays ignored", SignalAt::StartedIgnored},
      {"after the guard, the default action again", SignalAt::AfterGuard},
  };
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
      const fs::path page = folder / "quorvane-abcdef.1";
      std::ofstream(page) << ".TH X 1\n";
      ASSERT_TRUE(fs::exists(page));
      if (c.at == SignalAt::StartedIgnored) {
        EXPECT_EXIT(signal_page_guard(page, signal, c.at), testing::ExitedWithCode(0), "");
      } else {
        EXPECT_EXIT(signal_page_guard(page, signal, c.at), testing::KilledBySignal(signal), "");
      }
      EXPECT_FALSE(fs::exists(page));
      fs::remove(page);
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane::commands
