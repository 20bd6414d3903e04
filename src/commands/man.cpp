#include "commands/man.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "build_config.h"
#include "cli/command_table.h"
#include "cli/describe.h"
#include "cli/roff.h"
#include "core/atomic_file.h"
#include "core/output.h"
#include "core/process.h"
#include "core/term.h"
#include "core/text.h"

namespace quorvane::commands {

namespace {

namespace fs = std::filesystem;

// A page file of our own: created exclusively, readable and writable by its owner only.
struct PageFile {
  fs::path path;
  int fd = -1;
};

std::optional<PageFile> create_page_file(const fs::path& folder) {
  // As many names as there are chances that a stale file took one; after that the folder is not ours to fill.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    fs::path path = folder / ("quorvane-" + core::random_suffix() + ".1");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return PageFile{std::move(path), fd};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The signals whose default action ends the program and that a user or a session sends: the page
// file goes before the program does.
constexpr std::array<int, 4> ending_signals{SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : ending_signals) sigaddset(&set, signal);
  return set;
}

// The path the handler removes; it points into the guard's own copy, set before any handler can run.
std::atomic<const char*> armed_page{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read inside a signal handler");

extern "C" void remove_page_and_end(int signal) {
  if (const char* path = armed_page.load(std::memory_order_relaxed)) (void)::unlink(path);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  // Held back until this handler returns; then it ends the program as it would have without us.
  (void)::raise(signal);
}

// Keeps SIGINT and SIGQUIT ignored while it lives, so that Ctrl-C in the viewer ends the viewer
// and not us (we still have a file to remove); restores the earlier actions when it goes. The viewer
// itself gets them as we were started with them.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGINT, &ignore, &old_int_);
    (void)::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~IgnoreInterrupts() {
    (void)::sigaction(SIGINT, &old_int_, nullptr);
    (void)::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// Runs `man PATH` found through PATH, with our standard streams and no shell, and waits for it.
// True when it exited with status 0.
bool run_viewer(const fs::path& page) {
  const IgnoreInterrupts ignoring;
  core::ChildSpec spec;
  spec.program = "man";
  spec.args = {page.string()};
  spec.search_path = true;
  spec.own_streams = true;
  auto child = core::spawn_child(spec);
  if (!child) return false;
  auto status = core::wait_child(*child);
  core::release_child(*child);
  return status && status->success();
}

}  // namespace

PageFileGuard::PageFileGuard() {
  const sigset_t ending = ending_signal_set();
  (void)::pthread_sigmask(SIG_BLOCK, &ending, &old_mask_);
}

void PageFileGuard::arm(const std::filesystem::path& page) {
  path_ = page.string();
  armed_page.store(path_.c_str(), std::memory_order_relaxed);
  armed_ = true;
  struct sigaction remove {};
  remove.sa_handler = remove_page_and_end;
  remove.sa_mask = ending_signal_set();
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    struct sigaction& old = old_actions_[i];
    // One we were started with ignored (nohup) stays ignored: it never ends us, so the file waits for us.
    if (::sigaction(ending_signals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(ending_signals[i], &remove, nullptr) == 0;
  }
  (void)::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

PageFileGuard::~PageFileGuard() {
  // Held back while the file goes and the handlers leave: one that arrives now finds the earlier
  // action again once the mask is restored, and the file already gone.
  const sigset_t ending = ending_signal_set();
  (void)::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  if (armed_) {
    (void)::unlink(path_.c_str());
    armed_page.store(nullptr, std::memory_order_relaxed);
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
      if (installed_[i]) (void)::sigaction(ending_signals[i], &old_actions_[i], nullptr);
    }
  }
  (void)::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

std::string man_page_extras(const cli::CommandDef& root) {
  std::string out = ".SH EXAMPLES\n.nf\n";
  const std::string& examples = root.after_help;
  std::size_t start = examples.find('\n');
  while (start != std::string::npos && start < examples.size()) {
    const std::size_t from = start + 1;
    std::size_t end = examples.find('\n', from);
    const std::string_view line = std::string_view(examples).substr(from, end == std::string::npos ? end : end - from);
    out += cli::roff_escape_characters(line) + "\n";
    start = end;
  }
  out += ".fi\n.SH \"EXIT STATUS\"\n";
  for (const auto& row : cli::exit_code_table()) {
    out += ".TP\n\\fB" + std::to_string(row.code) + "\\fR\n" + cli::roff_escape_characters(row.meaning) + "\n";
  }
  out += ".SH \"REPORTING BUGS\"\n" + cli::roff_escape_characters(build::issues_page) + "\n";
  return out;
}

std::string insert_man_page_extras(std::string page, std::string_view extras) {
  const auto at = page.find(".SH VERSION");
  if (at == std::string::npos) {
    page += extras;
  } else {
    page.insert(at, extras);
  }
  return page;
}

core::Result<std::string> man_page_text() {
  // The page always names the program by its full name, and its option texts stay as written:
  // the value lists the parser's build folds into them would only repeat the page's own.
  const cli::CommandDef root = cli::build_plain_cli_command();
  std::string bytes;
  if (auto written = cli::write_man_page(root, cli::man_page_date(), bytes); !written) {
    return core::fail(std::move(written).error());
  }
  return insert_man_page_extras(core::utf8_lossy(bytes), man_page_extras(root));
}

std::optional<fs::path> man_page_folder(const char* tmpdir) {
  if (tmpdir == nullptr) return fs::path("/tmp");
  const fs::path given(tmpdir);
  if (!given.empty() && given.is_absolute()) return given;
  std::error_code error;
  fs::path current = fs::current_path(error);
  if (error) return std::nullopt;
  return given.empty() ? current : current / given;
}

bool show_man_page(std::string_view page) {
  const auto folder = man_page_folder(std::getenv("TMPDIR"));
  if (!folder) return false;
  PageFileGuard guard;
  auto file = create_page_file(*folder);
  if (!file) return false;
  guard.arm(file->path);
  const bool written = core::write_all(file->fd, page).ok();
  const bool closed = ::close(file->fd) == 0;
  return written && closed && run_viewer(file->path);
}

core::Status print_man_page(const core::OutputSettings& output) {
  auto page = man_page_text();
  if (!page) return core::fail(std::move(page).error());
  if (core::is_terminal(core::Stream::Stdout) && show_man_page(*page)) return {};
  return core::stdout_stream(output.color).write(*page);
}

}  // namespace quorvane::commands
