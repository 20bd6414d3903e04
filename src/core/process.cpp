#include "core/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// A close-on-exec pipe whose ends are both above the standard streams (which a program started
// without them would hand out first), so that setting up the child's streams overwrites neither.
bool open_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int& end : ends) {
    if (end > STDERR_FILENO) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    (void)::close(end);
    end = moved;
    if (moved < 0) {
      errno = saved;
      return false;
    }
  }
  return true;
}

// The places to try for a program named without a folder, in PATH's order; an empty entry is the
// current folder, and no PATH at all is the system's default one, as the shell has it.
std::vector<std::string> path_candidates(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= folders.size()) {
    std::size_t to = folders.find(':', from);
    if (to == std::string_view::npos) to = folders.size();
    const std::string_view folder = folders.substr(from, to - from);
    out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    from = to + 1;
  }
  return out;
}

// What this program was started with, for its children; see record_start_state.
struct StartState {
  bool recorded = false;
  sigset_t ignored{};
  sigset_t mask{};
  bool descriptors_known = false;
  rlim_t descriptors = 0;  // the soft limit
};
StartState start_state;

// In the forked child: every signal's action as we were started with it (a handler of ours would
// not survive the exec anyway), and the soft descriptor limit we raised for ourselves.
void restore_start_state_in_child() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    const bool ignored = start_state.recorded && sigismember(&start_state.ignored, signal) == 1;
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    // The C library keeps a few signals to itself and refuses them: they are at their default anyway.
    (void)::sigaction(signal, &action, nullptr);
  }
  rlimit now{};
  if (start_state.descriptors_known && ::getrlimit(RLIMIT_NOFILE, &now) == 0 &&
      now.rlim_cur != start_state.descriptors) {
    now.rlim_cur = std::min(start_state.descriptors, now.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &now);
  }
}

// In the forked child, last before the exec: the signal mask we were started with.
void unblock_start_signals_in_child() {
  sigset_t empty;
  sigemptyset(&empty);
  (void)::sigprocmask(SIG_SETMASK, start_state.recorded ? &start_state.mask : &empty, nullptr);
}

// Everything the child needs, made before the fork: after it the child may only make system calls.
struct ChildPlan {
  std::vector<const char*> images;
  char** argv = nullptr;
  char** envp = nullptr;
  bool own_streams = false;
  int out = -1;
  int err = -1;
  int report = -1;  // close-on-exec: an exec that succeeds closes it, one that fails writes its errno
};

void move_to(int from, int to) {
  if (from == to) {
    // dup2 onto itself would leave close-on-exec set, and the stream would vanish at exec.
    (void)::fcntl(to, F_SETFD, 0);
  } else {
    (void)::dup2(from, to);
  }
}

[[noreturn]] void become_child(const ChildPlan& plan) {
  restore_start_state_in_child();
  if (!plan.own_streams) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
      (void)::dup2(null, STDIN_FILENO);
      (void)::close(null);
    }
    move_to(plan.out, STDOUT_FILENO);
    move_to(plan.err, STDERR_FILENO);
  }
  // Descriptors opened elsewhere without close-on-exec must not reach the child either; the report
  // pipe stays until the exec closes it.
  if (plan.report > 3) (void)::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
  (void)::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
  unblock_start_signals_in_child();
  int error = ENOENT;
  bool refused = false;
  for (const char* image : plan.images) {
    ::execve(image, plan.argv, plan.envp);
    error = errno;
    refused = refused || error == EACCES;
    // A file that is there but cannot run ends the search, as it does the shell's.
    if (error != ENOENT && error != ENOTDIR && error != EACCES) break;
  }
  // A file found but refused is the failure to tell, though a later folder held nothing.
  if (refused && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  ssize_t written = 0;
  do {
    written = ::write(plan.report, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  ::_exit(127);
}

// The errno of an exec that failed in the child, or 0 once the exec closed the report pipe.
int read_report(int fd) {
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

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
  int report_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report_pipe[0], &report_pipe[1]}) {
      close_handle(*fd);
    }
  };
  const bool piped = !spec.own_streams;
  if ((piped && (!open_pipe(out_pipe) || !open_pipe(err_pipe))) || !open_pipe(report_pipe)) {
    const int saved = errno;
    close_all();
    return fail(Error::from_errno(saved));
  }

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = child_environment(spec);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  // The forked child resolves /proc/self/exe at its exec, while it still runs our image, so the link
  // leads to the very file we were started from, even once its name is gone or reused.
  std::vector<std::string> images;
  if (spec.own_image) {
    images.emplace_back("/proc/self/exe");
  } else if (spec.search_path && spec.program.find('/') == std::string::npos) {
    images = path_candidates(spec.program);
  } else {
    images.push_back(spec.program);
  }
  ChildPlan plan;
  for (const std::string& image : images) plan.images.push_back(image.c_str());
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.own_streams = spec.own_streams;
  plan.out = out_pipe[1];
  plan.err = err_pipe[1];
  plan.report = report_pipe[1];

  // No handler of ours may run in the child before its signal actions are set back.
  sigset_t all;
  sigset_t mask;
  sigfillset(&all);
  (void)::pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t pid = ::fork();
  if (pid == 0) become_child(plan);
  const int fork_error = errno;
  (void)::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  close_handle(out_pipe[1]);
  close_handle(err_pipe[1]);
  close_handle(report_pipe[1]);
  if (pid < 0) {
    close_all();
    return fail(Error::from_errno(fork_error));
  }
  Child child;
  child.pid = pid;
  if (const int exec_error = read_report(report_pipe[0]); exec_error != 0) {
    close_all();
    (void)wait_child(child);
    return fail(Error::from_errno(exec_error));
  }
  close_handle(report_pipe[0]);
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

void record_start_state() {
  StartState state;
  sigemptyset(&state.ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
        action.sa_handler == SIG_IGN) {
      sigaddset(&state.ignored, signal);
    }
  }
  (void)::pthread_sigmask(SIG_BLOCK, nullptr, &state.mask);
  rlimit descriptors{};
  state.descriptors_known = ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0;
  state.descriptors = descriptors.rlim_cur;
  state.recorded = true;
  start_state = state;
}

}  // namespace quorvane::core
