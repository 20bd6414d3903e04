/*
 * Builds JSON-RPC 2.0 replies. Error replies carry a code, a message and optional data. Result
 * replies echo the id, and object results are marked complete and given the server's name and
 * version under _meta.
 */
#include "mcp/envelope.h"

#include "build_config.h"
#include "core/output.h"

namespace quorvane::mcp {

using nlohmann::json;

json server_info() { return json{{"name", "quorvane"}, {"version", build::version}}; }

std::string key_text(const json& id) {
  std::string out;
  core::write_json_compact(id, out);
  return out;
}

json rpc_error_response(const json& id, int code, std::string message, std::optional<json> data) {
  json error = json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  if (data) error["data"] = std::move(*data);
  json out = json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = std::move(error);
  return out;
}

json rpc_result_response(const json& id, json result) {
  // Results that are not objects, such as arrays, go out unstamped.
  if (result.is_object()) {
    result["resultType"] = "complete";
    result["_meta"] = json{{"io.modelcontextprotocol/serverInfo", server_info()}};
  }
  json out = json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

}  // namespace quorvane::mcp
