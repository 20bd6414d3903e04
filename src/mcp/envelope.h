#pragma once

// The JSON-RPC 2.0 envelopes every reply of the server travels in.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::mcp {

nlohmann::json server_info();

// The compact JSON text of a request id: 7, "7" and 7.0 are three different keys.
std::string key_text(const nlohmann::json& id);

nlohmann::json rpc_error_response(const nlohmann::json& id, int code, std::string message,
                                  std::optional<nlohmann::json> data = std::nullopt);
// Object results carry the completion marker and the server's identity.
nlohmann::json rpc_result_response(const nlohmann::json& id, nlohmann::json result);

// A message to write.
struct Reply {
  nlohmann::json message;
};
// A tool call to start: the child's arguments and the id its answer carries.
struct Run {
  std::vector<std::string> args;
  nlohmann::json id;
};
using RequestOutcome = std::variant<Reply, Run>;

// JSON-RPC error codes the server sends.
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
inline constexpr int unsupported_protocol_version = -32022;

}  // namespace quorvane::mcp
