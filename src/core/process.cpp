#include "core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace quorvane::core {

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

bool has_name(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : spec.extra_env) replaced = replaced || has_name(*entry, name);
    if (!replaced) out.emplace_back(*entry);
  }
  for (const auto& [name, value] : spec.extra_env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The spawn attributes and file actions, released whatever happens.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnSetup() {
    if (attr_ready) posix_spawnattr_destroy(&attr);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

std::string ExitStatus::text() const {
  if (exited) return "exit status: " + std::to_string(code);
  std::string out = "signal: " + std::to_string(signal);
  if (const char* abbrev = sigabbrev_np(signal)) out += std::string(" (SIG") + abbrev + ")";
  if (core_dumped) out += " (core dumped)";
  return out;
}

void close_handle(int& fd) {
  if (fd >= 0) (void)::close(fd);
  fd = -1;
}

Result<Child> spawn_child(const ChildSpec& spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int saved = errno;
    close_handle(out_pipe[0]);
    close_handle(out_pipe[1]);
    return fail(Error::from_errno(saved));
  }
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_handle(*fd);
  };

  SpawnSetup setup;
  int rc = posix_spawnattr_init(&setup.attr);
  setup.attr_ready = rc == 0;
  if (rc == 0) rc = posix_spawn_file_actions_init(&setup.actions);
  setup.actions_ready = setup.attr_ready && rc == 0;
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy; the originals carry it and vanish at exec.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  // Descriptors opened elsewhere without close-on-exec must not reach the child either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc != 0) {
    close_all();
    return fail(Error::from_errno(rc));
  }

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = child_environment(spec);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  // The spawned child resolves /proc/self/exe before its exec, while it still shares our image, so
  // the link leads to the very file we were started from, even once its name is gone or reused.
  const char* image = spec.own_image ? "/proc/self/exe" : spec.program.c_str();
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, image, &setup.actions, &setup.attr, argv.data(), envp.data());
  close_handle(out_pipe[1]);
  close_handle(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return fail(Error::from_errno(rc));
  }
  Child child;
  child.pid = pid;
  child.pidfd = open_pidfd(pid);
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  return child;
}

Result<ExitStatus> wait_child(Child& child) {
  if (child.reaped) return fail(Error("the child was already waited for"));
  int status = 0;
  while (true) {
    const pid_t got = ::waitpid(child.pid, &status, 0);
    if (got == child.pid) break;
    if (got < 0 && errno == EINTR) continue;
    return fail(Error::from_errno(errno));
  }
  child.reaped = true;
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
    out.core_dumped = WCOREDUMP(status);
  }
  return out;
}

void signal_kill(const Child& child) {
  if (child.reaped || child.pid <= 0) return;
#ifdef SYS_pidfd_send_signal
  if (child.pidfd >= 0) {
    (void)::syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
    return;
  }
#endif
  // Not yet reaped, so the id still names our child.
  (void)::kill(child.pid, SIGKILL);
}

void release_child(Child& child) {
  close_handle(child.out);
  close_handle(child.err);
  close_handle(child.pidfd);
}

Result<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return fail(Error::from_errno(errno));
    }
  }
}

Result<std::string> current_executable() {
  std::string path(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return fail(Error::from_errno(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quorvane::core
