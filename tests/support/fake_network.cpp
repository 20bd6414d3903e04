/*
 * Runs fakenet.py under python3 as a child process whose temporary folder is the only channel
 * between them. The child's output goes to fakenet.log, its port comes from a port file, and the
 * test replaces script.json and reads requests.jsonl. The constructor starts the child and waits
 * for the port, keeping any failure in error_ and reporting it as a test failure. The destructor
 * stops the child and removes the folder unless the current test failed.
 */
#include "support/fake_network.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The process environment, passed on unchanged so the child inherits the test's variables.
extern char** environ;

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the sanitizer build runs beside other builds on a busy machine.
constexpr auto kStartTimeout = 20s;
constexpr auto kStopTimeout = 5s;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX in place, so the pattern becomes the new folder's name; an unset
  // or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvane-fakenet-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Waits for the child to end, at most `limit`; true when it has.
bool wait_for_exit(pid_t pid, Clock::duration limit, int& status) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A waitpid error other than EINTR counts as ended, so the caller does not wait out the limit
    // on a child it cannot wait for.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::vector<nlohmann::json> select(std::vector<nlohmann::json> all, bool tunnel) {
  std::vector<nlohmann::json> picked;
  for (auto& entry : all) {
    const bool is_tunnel = entry.is_object() && entry.value("tunnel", false);
    if (is_tunnel == tunnel) picked.push_back(std::move(entry));
  }
  return picked;
}

}  // namespace

FakeNetwork::FakeNetwork() {
  try {
    start();
  } catch (const std::exception& e) {
    error_ = std::string("fake network: ") + e.what();
  }
  // Covers failures recorded in start() and exceptions alike; stop() ends a child that was started
  // before the failure.
  if (!ok()) {
    stop();
    ADD_FAILURE() << error_;
  }
}

FakeNetwork::~FakeNetwork() {
  stop();
  if (dir_.empty()) return;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Only a failed test keeps the folder, with its log and request record, and says where it is.
  if (test != nullptr && test->result()->Failed()) {
    std::fprintf(stderr, "fake network: kept %s for a look\n", dir_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void FakeNetwork::start() {
  dir_ = make_temp_dir();
  if (dir_.empty()) {
    error_ = "fake network: cannot make a temporary folder";
    return;
  }
  const std::string program = std::string(QUORVANE_SOURCE_DIR) + "/tests/fakenet/fakenet.py";
  const std::string python = "/usr/bin/python3";
  const std::string dir_arg = dir_.string();
  const std::string log_path = (dir_ / "fakenet.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets no input, and both its stdout and stderr go to fakenet.log, with stderr
  // duplicated from the just-opened stdout.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(program.c_str()),
                             const_cast<char*>("--dir"), const_cast<char*>(dir_arg.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    error_ = "fake network: cannot start " + python + ": " + std::strerror(spawned);
    return;
  }

  // Polls every 5 ms until the port file appears, the child ends or 20 seconds pass; contents that
  // atoi reads as 0 or less are an error, and the child is left for stop().
  const auto port_file = dir_ / "port";
  const auto deadline = Clock::now() + kStartTimeout;
  while (true) {
    std::error_code ec;
    if (std::filesystem::exists(port_file, ec)) {
      port_ = std::atoi(read_file(port_file).c_str());
      if (port_ > 0) return;
      error_ = "fake network: unreadable port file " + port_file.string();
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ =
          "fake network: " + program + " ended before it listened (status " + std::to_string(status) + "): " + log();
      return;
    }
    if (Clock::now() >= deadline) {
      error_ = "fake network: no port file " + port_file.string() + " after 20 seconds: " + log();
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

void FakeNetwork::stop() noexcept {
  if (pid_ <= 0) return;
  int status = 0;
  kill(pid_, SIGTERM);
  // A child still running kStopTimeout after SIGTERM is killed and then reaped without a limit.
  if (!wait_for_exit(pid_, kStopTimeout, status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void FakeNetwork::script(const nlohmann::json& scenario) {
  if (dir_.empty()) return;
  try {
    write_scenario(scenario);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "fake network: cannot write the scenario: " << e.what();
  }
}

void FakeNetwork::write_scenario(const nlohmann::json& scenario) {
  std::string tmp = (dir_ / ".script-XXXXXX").string();
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    ADD_FAILURE() << "fake network: cannot write the scenario in " << dir_;
    return;
  }
  // Invalid UTF-8 in strings is replaced rather than thrown on, so any json value can be written.
  const std::string text = scenario.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const char* data = text.data();
  std::size_t left = text.size();
  bool written = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    // Retries interrupted writes and continues after short ones until the whole text is out; zero
    // or an error abandons the scenario.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Writing to a temporary name and renaming within the same folder means the reader sees either
  // the old script.json or the whole new one.
  if (!written || std::rename(tmp.c_str(), (dir_ / "script.json").c_str()) != 0) {
    ::unlink(tmp.c_str());
    ADD_FAILURE() << "fake network: cannot write the scenario in " << dir_;
  }
}

std::vector<nlohmann::json> FakeNetwork::requests() const {
  std::vector<nlohmann::json> seen;
  try {
    std::ifstream in(dir_ / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // no newline yet: fakenet is still writing that line
      if (line.empty()) continue;
      // Parses without exceptions, so a malformed line is skipped rather than ending the read.
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded()) seen.push_back(std::move(entry));
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "fake network: cannot read the requests: " << e.what();
  }
  return seen;
}

std::vector<nlohmann::json> FakeNetwork::http_requests() const { return select(requests(), false); }

std::vector<nlohmann::json> FakeNetwork::tunnels() const { return select(requests(), true); }

std::string FakeNetwork::proxy_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeNetwork::ca_file() const { return (dir_ / "ca.pem").string(); }

std::string FakeNetwork::log() const { return dir_.empty() ? std::string() : read_file(dir_ / "fakenet.log"); }

}  // namespace quorvane::testing
