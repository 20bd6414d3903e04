#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/machine_limits.h"
#include "support/capture.h"
#include "support/forked_child.h"
#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

struct Ran {
  std::string out;
  std::string err;
  ExitStatus status;
};

Ran run(const ChildSpec& spec) {
  auto child = spawn_child(spec);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().message());
  if (!child.ok()) return {};
  // Small outputs: reading one pipe after the other cannot stall these children.
  auto out = read_to_end(child->out);
  auto err = read_to_end(child->err);
  auto status = wait_child(*child);
  release_child(*child);
  EXPECT_TRUE(out.ok() && err.ok() && status.ok());
  return {out.ok() ? *out : "", err.ok() ? *err : "", status.ok() ? *status : ExitStatus{}};
}

TEST(SpawnChild, PassesTheArgumentVectorUnchanged) {
  const Ran ran = run({"/usr/bin/printf", {"[%s]", "a b", "$HOME", "'q'", "-x", ""}, {}});
  EXPECT_EQ(ran.out, "[a b][$HOME]['q'][-x][]");
  EXPECT_TRUE(ran.status.success());
}

TEST(SpawnChild, OnlyTheStandardDescriptorsReachTheChild) {
  // A descriptor of ours without close-on-exec must not leak into the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const Ran ran = run({"/bin/ls", {"/proc/self/fd"}, {}});
  ::close(leaky);
  // ls itself holds one more descriptor: the directory it lists.
  EXPECT_EQ(ran.out, "0\n1\n2\n3\n");
}

TEST(SpawnChild, ReadsNothingFromStandardInputAndSetsTheEnvironment) {
  const Ran cat = run({"/bin/cat", {}, {}});
  EXPECT_EQ(cat.out, "");
  EXPECT_TRUE(cat.status.success());
  ::setenv("QUORVANE_PROCESS_TEST", "old", 1);
  const Ran env = run({"/usr/bin/env", {}, {{"QUORVANE_PROCESS_TEST", "new"}}});
  ::unsetenv("QUORVANE_PROCESS_TEST");
  EXPECT_NE(env.out.find("QUORVANE_PROCESS_TEST=new\n"), std::string::npos);
  EXPECT_EQ(env.out.find("QUORVANE_PROCESS_TEST=old"), std::string::npos);
}

TEST(SpawnChild, ReportsStatusesAndAMissingProgram) {
  EXPECT_EQ(run({"/bin/sh", {"-c", "echo oops >&2; exit 3"}, {}}).status.text(), "exit status: 3");
  EXPECT_EQ(run({"/bin/sh", {"-c", "echo oops >&2; exit 3"}, {}}).err, "oops\n");
  EXPECT_FALSE(spawn_child({"/nonexistent/program", {}, {}}).ok());
}

TEST(SpawnChild, OwnImageRunsThisProgramWhateverThePathNames) {
  // The path names nothing, yet the child runs: it is this very test program, listing one test.
  const Ran ran =
      run({"/nonexistent/quorvane_tests", {"--gtest_list_tests", "--gtest_filter=CurrentExecutable.*"}, {}, true});
  EXPECT_TRUE(ran.status.success()) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("CurrentExecutable.\n  NamesThisProgram\n")) << ran.out;
}

TEST(SpawnChild, FindsAProgramNamedWithoutAFolderThroughPathAsTheShellDoes) {
  testing::ScratchFolder scratch;
  const auto refused = scratch.path() / "refused";
  const auto runs = scratch.path() / "runs";
  testing::write_test_file(refused / "tool", "#!/bin/sh\necho refused\n", std::filesystem::perms(0644));
  testing::write_test_file(runs / "tool", "#!/bin/sh\necho runs\n", std::filesystem::perms(0755));
  struct Case {
    std::string path;
    std::string program;
    std::string out;  // empty: no child, with this error
    std::string error;
  };
  const Case cases[] = {
      {(scratch.path() / "missing").string() + ":" + refused.string() + ":" + runs.string(), "tool", "runs\n", ""},
      {runs.string(), "tool", "runs\n", ""},
      // Found but refused is what is told, though a later folder held nothing.
      {refused.string() + ":" + (scratch.path() / "missing").string(), "tool", "", "Permission denied (os error 13)"},
      {(scratch.path() / "missing").string(), "tool", "", "No such file or directory (os error 2)"},
      // A program named with a folder is never looked up.
      {runs.string(), "./tool", "", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv path("PATH", c.path.c_str());
    ChildSpec spec{c.program, {}, {}};
    spec.search_path = true;
    if (c.error.empty()) {
      EXPECT_EQ(run(spec).out, c.out) << c.path;
    } else {
      auto child = spawn_child(spec);
      ASSERT_FALSE(child.ok()) << c.path;
      EXPECT_EQ(child.error().message(), c.error) << c.path;
    }
  }
}

TEST(SpawnChild, OwnStreamsHandsTheChildOursAndNoPipes) {
  testing::CaptureFd ours(STDOUT_FILENO);
  ChildSpec spec{"/bin/sh", {"-c", "echo on our output"}, {}};
  spec.own_streams = true;
  auto child = spawn_child(spec);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->out, -1);
  EXPECT_EQ(child->err, -1);
  auto status = wait_child(*child);
  release_child(*child);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  EXPECT_EQ(ours.text(), "on our output\n");
}

// One field of /proc/self/status ("SigIgn", "SigBlk") as its set of signals.
std::uint64_t signal_bits(const std::string& status, std::string_view field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
  }
  return ~std::uint64_t{0};
}

// The soft limit in the "Max open files" row of /proc/self/limits.
std::string soft_descriptor_limit(const std::string& limits) {
  std::istringstream lines(limits);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "";
}

std::string own_status() {
  std::ifstream file("/proc/self/status");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(SpawnChild, StartsWithTheLimitAndSignalActionsThisProgramWasStartedWith) {
  rlimit hard{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &hard), 0);
  if (hard.rlim_max != RLIM_INFINITY && hard.rlim_max < 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  struct Case {
    const char* name;
    std::vector<int> ignored;  // at start; start-up then ignores SIGXFSZ, and later work sets the rest back
  };
  const Case cases[] = {
      {"an ordinary start", {}},
      {"under nohup", {SIGHUP}},
      {"from a caller that ignores SIGXFSZ and SIGUSR2", {SIGXFSZ, SIGUSR2}},
  };
  for (const Case& c : cases) {
    // The limit and the signal actions are the whole process's: changed in a process of its own.
    const int mismatch = testing::run_in_child([&c] {
      rlimit limit{};
      (void)getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 200;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      for (int signal : {SIGHUP, SIGXFSZ, SIGUSR2}) (void)std::signal(signal, SIG_DFL);
      for (int signal : c.ignored) (void)std::signal(signal, SIG_IGN);
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, SIGWINCH);
      (void)pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
      const std::string started = own_status();

      record_start_state();
      raise_descriptor_limit();
      (void)std::signal(SIGXFSZ, SIG_IGN);
      for (int signal : {SIGHUP, SIGUSR2}) (void)std::signal(signal, SIG_DFL);
      sigemptyset(&blocked);
      (void)pthread_sigmask(SIG_SETMASK, &blocked, nullptr);

      // No shell between: one may set its own signal mask.
      const Ran ran = run({"/bin/cat", {"/proc/self/limits", "/proc/self/status"}, {}});
      int wrong = 0;
      if (soft_descriptor_limit(ran.out) != "200") wrong |= 4;
      if (signal_bits(ran.out, "SigIgn") != signal_bits(started, "SigIgn")) wrong |= 8;
      if (signal_bits(ran.out, "SigBlk") != signal_bits(started, "SigBlk")) wrong |= 16;
      return wrong;
    });
    // 4: the raised descriptor limit reached the child; 8: its ignored signals differ from ours at
    // start; 16: the start's signal mask was not restored.
    EXPECT_EQ(mismatch, 0) << c.name;
  }
}

TEST(SignalKill, EndsAChildBySigkill) {
  auto child = spawn_child({"/bin/sleep", {"30"}, {}});
  ASSERT_TRUE(child.ok());
  signal_kill(*child);
  auto status = wait_child(*child);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
  signal_kill(*child);  // reaped: nothing is sent
  release_child(*child);
  EXPECT_EQ(child->out, -1);
}

TEST(CurrentExecutable, NamesThisProgram) {
  auto path = current_executable();
  ASSERT_TRUE(path.ok());
  EXPECT_NE(path->find("quorvane_tests"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::core
