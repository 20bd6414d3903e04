/*
 * Runs the rest of a tool call on its own thread once the child has started. It takes the child's
 * two pipe ends out of the server's table of running calls, reads standard output here, and parses
 * standard error into a report on a second thread. It then removes the call's entry and waits for
 * the child. Each time, the entry is looked up under running_lock by request key and serial; if it
 * is gone or has another serial, a cancel or the end of the server came first and nothing is sent.
 * answer_from_child turns the exit status and both streams into the reply, and
 * tool_call_thread_main catches whatever escapes.
 */
#include "mcp/tool_runner.h"

#include <thread>

#include "core/json_read.h"
#include "core/text.h"
#include "mcp/envelope.h"

namespace quorvane::mcp {

namespace {

using nlohmann::json;

// Cuts text back to the end of the trimmed view, so only trailing white space goes and leading
// white space stays. Text that is all white space becomes empty.
std::string trimmed_end(std::string text) {
  const std::string_view kept = core::trim_white_space(text);
  if (kept.empty()) return {};
  text.resize(static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
  return text;
}

// One text content item carries the printed text, and structuredContent carries the same answer as
// JSON.
json tool_result(std::string text, bool is_error, json structured) {
  json content = json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  json out = json::object();
  out["content"] = json::array({std::move(content)});
  out["isError"] = is_error;
  out["structuredContent"] = std::move(structured);
  return out;
}

// The running call of this key and serial, taken out of the table; none when a cancel or the end of
// the server took it first.
std::optional<core::Child> remove_entry(McpServer& server, const std::string& key, std::uint64_t serial) {
  std::lock_guard guard(server.running_lock);
  const auto found = server.running.find(key);
  // An entry with another serial belongs to a later call that reuses the key, so it is left alone.
  if (found == server.running.end() || found->second.serial != serial) return std::nullopt;
  core::Child child = found->second.child;
  server.running.erase(found);
  return child;
}

}  // namespace

json tool_error_result(const core::Failure& failure) {
  // For message "x", causes ["a"] and an empty hint, this builds "Error: x\n  Cause: a\n  Try:
  // ", which the trim cuts to "Error: x\n  Cause: a".
  std::string text = "Error: " + failure.message;
  for (const auto& cause : failure.causes) text += "\n  Cause: " + cause;
  text += "\n  Try:   " + failure.try_hint;
  return tool_result(trimmed_end(std::move(text)), true, core::error_event_json(failure));
}

json answer_from_child(const json& id, const core::Result<core::ExitStatus>& exit,
                       const core::Result<ChildOutput>& output) {
  // Failing to wait for the child or to read it gives a JSON-RPC internal error, not a tool
  // result.
  if (!exit) return rpc_error_response(id, internal_error, "cannot wait for the command: " + exit.error().message());
  if (!output) {
    return rpc_error_response(id, internal_error, "cannot read what the command printed: " + output.error().message());
  }
  // On success the trimmed standard output must parse as a JSON object; the same text becomes both
  // the text content and structuredContent.
  if (exit->success()) {
    std::string text = trimmed_end(core::utf8_lossy(output->out));
    auto parsed = core::read_json_document(text);
    if (!parsed) return rpc_error_response(id, internal_error, "the command printed no JSON object: " + parsed.error());
    if (!parsed->is_object())
      return rpc_error_response(id, internal_error, "the command printed JSON that is not an object");
    return rpc_result_response(id, tool_result(std::move(text), false, std::move(parsed).value()));
  }
  // A failed exit that left a parsed error event is answered as a tool result with isError, not as
  // an RPC error.
  if (output->report.failure) return rpc_result_response(id, tool_error_result(*output->report.failure));
  // Without an error event, the internal error quotes the exit status and whatever last lines of
  // standard error the report kept.
  std::string message = "the command exited with " + exit->text() + " and no error event";
  if (!output->report.last_lines.empty()) {
    message += "; its stderr ended with:";
    for (const auto& line : output->report.last_lines) message += "\n" + line;
  }
  return rpc_error_response(id, internal_error, std::move(message));
}

void run_tool_call(const json& id, McpServer& server, std::uint64_t serial) {
  const std::string key = key_text(id);
  int out_fd = -1;
  int err_fd = -1;
  {
    std::lock_guard guard(server.running_lock);
    const auto found = server.running.find(key);
    if (found == server.running.end() || found->second.serial != serial) return;
    // Swapping in -1 leaves the entry without the pipe ends, so from here this thread holds them.
    std::swap(out_fd, found->second.child.out);
    std::swap(err_fd, found->second.child.err);
  }

  std::optional<core::Result<ChildReport>> relayed;
  bool relay_broke = false;
  std::optional<core::Error> relay_not_started;
  std::thread relay;
  try {
    // The lambda captures locals by reference, so the join below must happen before this function
    // returns.
    relay = std::thread([&relayed, &relay_broke, err_fd] {
      try {
        relayed.emplace(read_child_events(err_fd));
      } catch (...) {
        relay_broke = true;
      }
    });
  } catch (const std::exception& e) {
    // Nobody drains its standard error now: closing our end keeps the child from blocking on it.
    core::close_handle(err_fd);
    relay_not_started = core::Error(std::string("cannot start the thread relaying its stderr: ") + e.what());
  }
  // Standard output is read here while the other thread drains standard error, so the child cannot
  // stall on a full pipe on either side.
  core::Result<std::string> out = core::read_to_end(out_fd);
  core::close_handle(out_fd);
  if (relay.joinable()) relay.join();

  // This default stands for a relay thread that threw or finished without storing a report.
  core::Result<ChildOutput> output = core::fail(core::Error("the thread relaying its stderr panicked"));
  // Failures are chosen in this order: the relay not starting, the relay breaking, reading
  // standard error, then reading standard output.
  if (relay_not_started) {
    output = core::fail(std::move(*relay_not_started));
  } else if (relay_broke || !relayed) {
    // the failure set above stands
  } else if (!*relayed) {
    output = core::fail(std::move(*relayed).error());
  } else if (!out) {
    output = core::fail(std::move(out).error());
  } else {
    output = ChildOutput{std::move(out).value(), std::move(*relayed).value()};
  }

  // The entry is removed only after both streams have ended; if a cancel already took it, the call
  // sends nothing.
  std::optional<core::Child> child = remove_entry(server, key, serial);
  if (!child) return;
  const core::Result<core::ExitStatus> exit = core::wait_child(*child);
  const json answer = answer_from_child(id, exit, output);
  if (auto sent = send_message(server, answer); !sent) {
    core::warn("cannot answer request " + key + ": " + sent.error().message());
  }
  // The child is released only after it has been waited for and the answer sent.
  core::release_child(*child);
}

void tool_call_thread_main(const json& id, McpServer& server, std::uint64_t serial) {
  try {
    run_tool_call(id, server, serial);
  } catch (...) {
    // Out of memory, most likely. Free the slot and tell the client rather than leave it waiting.
    try {
      // Only a call whose slot is still ours gets its child killed and an error sent; the inner
      // catch swallows any failure of that cleanup too.
      if (std::optional<core::Child> child = remove_entry(server, key_text(id), serial)) {
        kill_child(*child);
        (void)send_message(server, rpc_error_response(id, internal_error, "the tool call broke down"));
      }
    } catch (...) {
    }
  }
}

}  // namespace quorvane::mcp
