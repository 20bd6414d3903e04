#pragma once

// `qvn mcp`: a Model Context Protocol server on standard input and output, one JSON-RPC message
// per line. Every tool call runs the program itself as a child, on a thread of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "cli/command_table.h"
#include "core/process.h"
#include "core/result.h"
#include "core/settings.h"
#include "core/term.h"

namespace quorvane::mcp {

// What every child inherits from the server's own command line.
struct ChildSettings {
  bool quiet = false;
  std::uint8_t verbose = 0;
  std::optional<std::string> cache_dir;
  std::uint64_t connect_timeout = 10;
};

struct RunningCall {
  std::uint64_t serial = 0;
  core::Child child;
};

struct McpServer {
  McpServer(std::string program_path, ChildSettings child_settings, core::StyledWriter out)
      : program(std::move(program_path)), settings(std::move(child_settings)), writer(out) {}
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Where our executable was when we started: only the children's first argument, from which they
  // take the name they answer under. They run our own image, whatever this path holds by now.
  std::string program;
  ChildSettings settings;
  core::StyledWriter writer;  // takes the process's standard-output lock for each write
  std::mutex running_lock;
  std::unordered_map<std::string, RunningCall> running;  // by key_text of the request id
  std::atomic<std::uint64_t> next_serial{0};
};

ChildSettings child_settings_from(const cli::Cli& cli);

// The child's arguments: the inherited switches, then the tool's own vector unchanged.
std::vector<std::string> child_arguments(const ChildSettings& settings, const std::vector<std::string>& tool_args);
std::vector<std::pair<std::string, std::string>> child_environment(const ChildSettings& settings);

// One message as one line.
core::Status send_message(McpServer& server, const nlohmann::json& message);

// Stops a child and releases it; never reports anything.
void kill_child(core::Child& child);

// Runs until standard input ends or the loop's own read or write fails. Every child it started has
// ended and every thread it started has finished when it returns.
core::Status serve_mcp(McpServer& server);

// The `mcp` command.
core::Status run_mcp(const cli::Cli& cli, const core::OutputSettings& output);

}  // namespace quorvane::mcp
