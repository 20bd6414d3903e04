#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::core {

// How diagnostics reach standard error for the whole run.
enum class ProgressMode { NoStatus, StatusLines, Animated, JsonEvents };

enum class ColorChoice { Auto, Always, Never };

enum class Verbosity { Quiet, Normal, Verbose };

// Decided once from the global options and handed to every command.
struct OutputSettings {
  bool json = false;
  bool plain = false;
  bool progress = true;
  Verbosity verbosity = Verbosity::Normal;
  ColorChoice color = ColorChoice::Auto;
};

// Process-wide settings. The program's entry writes them once, before any command or thread runs;
// afterwards they are only read, so no lock guards them. `offline` is the one switch a command turns
// on later (still before its workers start), hence atomic.
struct Settings {
  ProgressMode progress_mode = ProgressMode::StatusLines;
  bool stderr_color = false;
  bool unicode_symbols = true;
  // While set, a write to a closed pipe ends the process by the default SIGPIPE action;
  // while clear, the write fails with EPIPE and comes back as an error.
  // Read by the SIGPIPE handler, hence atomic.
  std::atomic<bool> sigpipe_default{true};
  unsigned connect_timeout = 10;
  std::optional<std::string> cache_dir_override;
  std::optional<std::uint64_t> cache_budget;
  // The program's first argument as the operating system passed it.
  std::string argv0;
  std::atomic<bool> offline{false};
};

const Settings& settings();
// Only the program's entry (and tests) write through this.
Settings& settings_for_startup();

inline bool offline() { return settings().offline.load(std::memory_order_relaxed); }

// "qvn" when the program was started under that file stem, else "quorvane".
std::string invoked_name();

}  // namespace quorvane::core
