#pragma once

// What follows the start of a tool call's child, on the call's own thread: drain its output and
// its diagnostics, wait for it and answer, unless the call was cancelled meanwhile.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/events.h"
#include "core/process.h"
#include "core/result.h"
#include "mcp/child_events.h"
#include "mcp/server.h"

namespace quorvane::mcp {

// A tool result with "isError" true.
nlohmann::json tool_error_result(const core::Failure& failure);

// What the child left behind once both its pipes ended.
struct ChildOutput {
  std::string out;
  ChildReport report;
};

// The answer to a call whose child ended: a result or an internal error, for request `id`.
nlohmann::json answer_from_child(const nlohmann::json& id, const core::Result<core::ExitStatus>& exit,
                                 const core::Result<ChildOutput>& output);

void run_tool_call(const nlohmann::json& id, McpServer& server, std::uint64_t serial);

// The body of a call's thread: no exception leaves it, and a call whose runner broke down still
// frees its slot.
void tool_call_thread_main(const nlohmann::json& id, McpServer& server, std::uint64_t serial);

}  // namespace quorvane::mcp
