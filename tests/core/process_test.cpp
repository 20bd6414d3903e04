#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
