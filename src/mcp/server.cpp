/*
 * Runs the MCP loop: it reads one JSON-RPC message per line from standard input, checks the
 * envelope, and either answers at once or starts a child run of the program for a tool call, each
 * on its own thread. The map of running calls, keyed by the request id's key text and guarded by
 * running_lock, is shared by the loop, the cancel path and the call threads. Each entry carries a
 * serial from next_serial, so that code holding a key can tell whether the entry is still the one
 * it made. When input ends or a write fails, the loop takes over the map, kills every child left
 * in it, and then joins every thread before returning.
 */
#include "mcp/server.h"

#include <unistd.h>

#include <list>
#include <memory>
#include <thread>

#include "cli/error_report.h"
#include "core/answer_memory.h"
#include "core/events.h"
#include "core/json_read.h"
#include "core/output.h"
#include "mcp/envelope.h"
#include "mcp/line_reader.h"
#include "mcp/request_handler.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_definitions.h"
#include "mcp/tool_runner.h"

namespace quorvane::mcp {

namespace {

using nlohmann::json;

// A call's thread and whether it has finished, so that the loop can join it without waiting.
struct CallThread {
  // Set once at start; joined by reap_finished or at the end of serve_mcp.
  std::thread thread;
  // Shared with the thread's lambda, so the flag stays alive whichever side lets go of it last.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Joins the threads that have finished, so that a long session keeps no dead thread's stack.
void reap_finished(std::list<CallThread>& threads) {
  for (auto it = threads.begin(); it != threads.end();) {
    // The acquire load pairs with the thread's release store, so the join here only waits for the
    // thread to return from its last statement.
    if (it->done->load(std::memory_order_acquire)) {
      if (it->thread.joinable()) it->thread.join();
      // erase returns the next node, so the walk goes on without skipping one.
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
}

// A line of only spaces, tabs, form feeds or line ends, or an empty line, counts as blank and gets
// no reply.
bool blank(std::string_view line) { return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos; }

// A full house is reported as a successful JSON-RPC response that carries a tool error, not as a
// JSON-RPC error.
json busy_reply(const json& id) {
  const core::Error error = error_from_tool_call(ToolCallError{ToolCallError::Busy{}});
  return rpc_result_response(id, tool_error_result(cli::build_error_report(error)));
}

// An id that is not running, or has already finished, is ignored with no reply. The entry is taken
// out under the lock and the child is killed after the lock is released, so the wait for the child
// does not hold up other users of the map.
void cancel(McpServer& server, const json& request_id) {
  std::optional<core::Child> child;
  {
    std::lock_guard guard(server.running_lock);
    const auto found = server.running.find(key_text(request_id));
    if (found == server.running.end()) return;
    child = found->second.child;
    server.running.erase(found);
  }
  kill_child(*child);
}

// The duplicate check, the capacity check against max_running_calls, the spawn and the insert all
// happen under one lock. Because of this, two calls can never both take the last slot.
core::Status start_call(McpServer& server, Run run, std::list<CallThread>& threads) {
  const std::string key = key_text(run.id);
  std::optional<json> reply;
  std::uint64_t serial = 0;
  {
    std::lock_guard guard(server.running_lock);
    if (server.running.contains(key)) {
      reply = rpc_error_response(run.id, invalid_request, "a request with this id is still running");
    } else if (server.running.size() >= max_running_calls) {
      reply = busy_reply(run.id);
    } else {
      core::ChildSpec spec{server.program, child_arguments(server.settings, run.args),
                           child_environment(server.settings), true};
      auto child = core::spawn_child(spec);
      if (!child) {
        reply = rpc_error_response(run.id, internal_error,
                                   "cannot start " + core::invoked_name() + ": " + child.error().message());
      } else {
        // Each started call gets a serial distinct from every earlier one; the thread is given it
        // to find its own entry.
        serial = server.next_serial.fetch_add(1);
        server.running.emplace(key, RunningCall{serial, std::move(child).value()});
      }
    }
  }
  // A refusal or a spawn failure is sent only after the lock is released.
  if (reply) return send_message(server, *reply);

  // std::list keeps this node's address fixed while other nodes are added or erased, so the slot
  // reference stays valid.
  threads.emplace_back();
  CallThread& slot = threads.back();
  try {
    // Capturing the server by reference holds only because serve_mcp joins every thread before it
    // returns.
    slot.thread = std::thread([&server, id = run.id, serial, done = slot.done] {
      tool_call_thread_main(id, server, serial);
      done->store(true, std::memory_order_release);
    });
  } catch (const std::exception& e) {
    threads.pop_back();
    // The child is running and holds a slot that no runner would ever free.
    std::optional<core::Child> child;
    {
      std::lock_guard guard(server.running_lock);
      const auto found = server.running.find(key);
      // The serial check makes sure only the entry this call inserted is removed.
      if (found != server.running.end() && found->second.serial == serial) {
        child = found->second.child;
        server.running.erase(found);
      }
    }
    // With no entry left, there is no child to kill and no reply is sent.
    if (!child) return {};
    kill_child(*child);
    return send_message(server, rpc_error_response(run.id, internal_error,
                                                   std::string("cannot start a thread for the call: ") + e.what()));
  }
  return {};
}

// Returns a failure only when sending a reply fails; every kind of bad message is answered, or
// dropped, and the loop goes on.
core::Status handle_line(McpServer& server, std::string_view line, std::list<CallThread>& threads) {
  core::AnswerCharge charge(core::answer_pool());
  core::JsonRead read = core::read_json(line, charge);
  // Malformed JSON and a line over the reader's bound get the same parse_error. Both use a null
  // id, because no id could be read.
  if (read.over_bound || read.problem)
    return send_message(server, rpc_error_response(nullptr, parse_error, "not JSON in UTF-8"));
  const json& message = read.value;
  if (!message.is_object()) {
    return send_message(server, rpc_error_response(nullptr, invalid_request,
                                                   "a message is one JSON object; batches are not part of MCP"));
  }
  const auto version = message.find("jsonrpc");
  const bool version_ok = version != message.end() && *version == "2.0";
  const auto method_member = message.find("method");
  std::optional<std::string> method;
  if (method_member != message.end() && method_member->is_string()) method = method_member->get<std::string>();
  json params = json::object();
  // A params member that is missing or is not an object becomes an empty object.
  if (const auto given = message.find("params"); given != message.end() && given->is_object()) params = *given;
  const auto id = message.find("id");

  // A message without an id is a notification and never gets a reply. Of these, only a
  // cancellation with jsonrpc "2.0" and a requestId does anything.
  if (id == message.end()) {
    if (method == "notifications/cancelled" && version_ok && params.contains("requestId")) {
      cancel(server, params["requestId"]);
    }
    return {};
  }
  // A message with an id that carries result or error is a response from the client and is
  // dropped.
  if (message.contains("result") || message.contains("error")) return {};
  if (!version_ok) return send_message(server, rpc_error_response(*id, invalid_request, "jsonrpc must be \"2.0\""));
  if (!method)
    return send_message(server, rpc_error_response(*id, invalid_request, "a request names its method as a string"));
  if (!id->is_string() && !id->is_number()) {
    // The id itself is invalid, so it is not echoed back.
    return send_message(server, rpc_error_response(nullptr, invalid_request, "a request id is a string or a number"));
  }
  RequestOutcome outcome = handle_mcp_request(*id, *method, params);
  if (auto* reply = std::get_if<Reply>(&outcome)) return send_message(server, reply->message);
  return start_call(server, std::move(std::get<Run>(outcome)), threads);
}

}  // namespace

// Runs after serve_mcp has emptied the map, or when it never ran. Any child still listed is
// released without being signalled.
McpServer::~McpServer() {
  for (auto& [key, call] : running) core::release_child(call.child);
}

ChildSettings child_settings_from(const cli::Cli& cli) {
  return ChildSettings{cli.quiet, cli.verbose, cli.cache_dir, cli.connect_timeout};
}

std::vector<std::string> child_arguments(const ChildSettings& settings, const std::vector<std::string>& tool_args) {
  std::vector<std::string> out;
  if (settings.quiet) out.emplace_back("--quiet");
  // One switch per level; for example, verbose 2 gives "--verbose --verbose".
  for (std::uint8_t i = 0; i < settings.verbose; ++i) out.emplace_back("--verbose");
  out.insert(out.end(), tool_args.begin(), tool_args.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> child_environment(const ChildSettings& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  if (settings.cache_dir) out.emplace_back("QUORVANE_CACHE_DIR", *settings.cache_dir);
  // The connect timeout is always passed; the cache directory is passed only when one was given.
  out.emplace_back("QUORVANE_CONNECT_TIMEOUT", std::to_string(settings.connect_timeout));
  return out;
}

core::Status send_message(McpServer& server, const json& message) {
  std::string line;
  // The compact form keeps the whole message on one line, as the newline framing requires.
  core::write_json_compact(message, line);
  line += '\n';
  // The writer takes standard output's lock for the whole line and writes it unbuffered.
  return server.writer.write(line);
}

void kill_child(core::Child& child) {
  core::signal_kill(child);
  // Waits only for a child that has not been reaped yet. The wait's status is dropped.
  if (!child.reaped) (void)core::wait_child(child);
  core::release_child(child);
}

core::Status serve_mcp(McpServer& server) {
  core::Status result;
  std::list<CallThread> threads;
  {
    LineReader reader(STDIN_FILENO);
    std::string line;
    while (true) {
      // Reaped before each blocking read, so finished threads are joined between messages.
      reap_finished(threads);
      auto got = reader.next(line);
      if (!got) {
        result = core::fail(std::move(got).error());
        break;
      }
      // A false value means end of input, which ends the loop without an error.
      if (!*got) break;
      if (blank(line)) continue;
      if (auto handled = handle_line(server, line, threads); !handled) {
        result = std::move(handled);
        break;
      }
    }
  }
  // The map is swapped out under the lock. The children are then killed with the lock released,
  // and only after that are the threads joined.
  std::unordered_map<std::string, RunningCall> left;
  {
    std::lock_guard guard(server.running_lock);
    left.swap(server.running);
  }
  for (auto& [key, call] : left) kill_child(call.child);
  for (auto& call : threads) {
    if (call.thread.joinable()) call.thread.join();
  }
  return result;
}

core::Status run_mcp(const cli::Cli& cli, const core::OutputSettings& output) {
  ChildSettings settings = child_settings_from(cli);
  auto program = core::current_executable();
  // The path of the running executable is required; without it no tool call could start a child.
  if (!program)
    return core::fail(error_from_tool_call(ToolCallError{ToolCallError::NoProgram{std::move(program).error()}}));
  McpServer server(std::move(program).value(), std::move(settings), core::stdout_stream(output.color));
  std::string names;
  // Joins the tool names with ", "; for example, two tools a and b give "a, b".
  for (const std::string_view name : mcp_tool_names) names += (names.empty() ? "" : ", ") + std::string(name);
  core::emit_stage("serving " + names + " over MCP on stdio");
  return serve_mcp(server);
}

}  // namespace quorvane::mcp
