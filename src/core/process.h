#pragma once

// Child processes of our own: started without a shell from a path and an argument vector that no
// one reinterprets, waited for, and stopped by SIGKILL.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace quorvane::core {

// What to start. The environment is our own with `extra_env` set on top of it, each name
// replacing a variable of the same name.
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;  // after the program itself, which is passed as the first
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Run the image this process is running rather than whatever file `program` names by now: that
  // path may have been replaced or removed since we started. `program` is then only the child's
  // first argument.
  bool own_image = false;
  // Look a `program` that names no folder up in PATH, as the shell does.
  bool search_path = false;
  // Hand the child our own standard streams rather than the null device and two pipes: a viewer
  // that talks to the user.
  bool own_streams = false;
};

// A started child whose standard input is the null device and whose standard output and standard
// error each come back through a pipe (none under `own_streams`). Handles are -1 once closed or
// handed on.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // the process file descriptor, when the kernel gave one
  int out = -1;
  int err = -1;
  bool reaped = false;
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // a normal exit with `code`; else ended by `signal`
  int code = 0;
  int signal = 0;
  bool core_dumped = false;
  bool success() const { return exited && code == 0; }
  // "exit status: 2", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
  std::string text() const;
};

// Starts the child. Every descriptor but the three standard ones is closed in it; its signal
// actions, signal mask and soft limit on descriptors are those this program was started with (see
// record_start_state). A program that cannot be run is an error here, not a child's exit status.
Result<Child> spawn_child(const ChildSpec& spec);

// Waits for the child's exit (retrying interruptions) and marks it reaped.
Result<ExitStatus> wait_child(Child& child);

// Sends SIGKILL unless the child was reaped: through its process file descriptor when one is held,
// so that a reused process id is never hit.
void signal_kill(const Child& child);

// Closes one handle and marks it closed.
void close_handle(int& fd);

// Closes the pipes and the process file descriptor; does not wait.
void release_child(Child& child);

// Reads the descriptor to its end, retrying interruptions.
Result<std::string> read_to_end(int fd);

// The path of the running program's own executable, as the kernel reports it.
Result<std::string> current_executable();

// Records what this program was started with and changes for itself at start-up (it raises the soft
// descriptor limit and ignores SIGXFSZ): every signal's action, the signal mask and the soft limit
// on descriptors. Every child gets them back, as it would have had our own caller started it: a
// pager or a search of our own is owed its caller's limits, not ours. Called first in main, before
// any thread starts. Until it is called, children start with every signal at its default action, an
// empty mask and our descriptor limit.
void record_start_state();

}  // namespace quorvane::core
