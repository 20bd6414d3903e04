/*
 * Answers the server's MCP methods. Each request is first checked against any protocol version its
 * _meta names, then dispatched by method name, either to a ready reply or, for tools/call, to
 * handle_tool_call. Discovery and tools/list answers carry a one-hour cache lifetime and public
 * scope.
 */
#include "mcp/request_handler.h"

#include <optional>

#include "mcp/tool_arguments.h"
#include "mcp/tool_definitions.h"
#include "sources/registry.h"

namespace quorvane::mcp {

namespace {

using nlohmann::json;

constexpr std::string_view version_key = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view capabilities_key = "io.modelcontextprotocol/clientCapabilities";
// How long a client may keep the answers of discovery and tools/list, in milliseconds.
constexpr std::uint64_t ttl_ms = 3'600'000;

// Lists the stateless version first, then the default, then the older one, both in refusals and in
// discovery.
json supported_versions() {
  return json::array({std::string(stateless_version), std::string(default_version), std::string(older_version)});
}

json capabilities() { return json{{"tools", json::object()}}; }

// The refusal a request earns by the protocol version it names, if any.
std::optional<json> version_refusal(const json& id, const json& params) {
  // A request with no _meta, or with an empty or non-object one, or with no version key in it,
  // passes unchecked.
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object() || meta->empty()) return std::nullopt;
  const auto version = meta->find(std::string(version_key));
  if (version == meta->end()) return std::nullopt;
  // Only the stateless version may be named here. A non-string value or any other version is
  // refused with the supported list and code unsupported_protocol_version.
  if (!version->is_string() || *version != stateless_version) {
    return rpc_error_response(id, unsupported_protocol_version, "Unsupported protocol version",
                              json{{"requested", *version}, {"supported", supported_versions()}});
  }
  // A request that names the stateless version must also carry the client's capabilities.
  if (!meta->contains(std::string(capabilities_key))) {
    return rpc_error_response(
        id, invalid_params,
        "a " + std::string(stateless_version) + " request carries " + std::string(capabilities_key) + " in _meta");
  }
  return std::nullopt;
}

json initialize_result(const json& params) {
  const auto asked = params.find("protocolVersion");
  // A missing, non-string or unknown protocolVersion gets the default version, and only an exact
  // request for the older one is granted it.
  const bool older = asked != params.end() && asked->is_string() && *asked == older_version;
  json out = json::object();
  out["protocolVersion"] = std::string(older ? older_version : default_version);
  out["capabilities"] = capabilities();
  out["serverInfo"] = server_info();
  out["instructions"] = instructions_text();
  return out;
}

json discover_result() {
  json out = json::object();
  out["supportedVersions"] = supported_versions();
  out["capabilities"] = capabilities();
  out["instructions"] = instructions_text();
  out["ttlMs"] = ttl_ms;
  out["cacheScope"] = cache_scope_public();
  return out;
}

json tools_list_reply(const json& id) {
  json tools = json::array();
  ToolDefinitions definitions;
  // Definitions are built one at a time. The first that fails turns the whole reply into an
  // internal error, with no partial list.
  while (!definitions.done()) {
    auto definition = definitions.next_tool_definition();
    if (!definition) return rpc_error_response(id, internal_error, definition.error().message());
    tools.push_back(std::move(definition).value());
  }
  json out = json::object();
  out["tools"] = std::move(tools);
  out["ttlMs"] = ttl_ms;
  out["cacheScope"] = cache_scope_public();
  return rpc_result_response(id, std::move(out));
}

}  // namespace

json cache_scope_public() { return "public"; }

std::string instructions_text() {
  return "quorvane searches " + std::to_string(sources::source_registry().size()) +
         " dataset sources with one query. `search` returns one merged, deduplicated, ranked list; `sources` lists "
         "the sources and whether their keys are set; `inspect` reads one dataset page's schema.org or Croissant "
         "metadata.";
}

RequestOutcome handle_mcp_request(const json& id, const std::string& method, const json& params) {
  // The version check comes before dispatch, so even ping is refused under an unsupported version.
  if (auto refusal = version_refusal(id, params)) return Reply{std::move(*refusal)};
  if (method == "ping") return Reply{rpc_result_response(id, json::object())};
  if (method == "initialize") return Reply{rpc_result_response(id, initialize_result(params))};
  if (method == "server/discover") return Reply{rpc_result_response(id, discover_result())};
  if (method == "tools/list") return Reply{tools_list_reply(id)};
  if (method == "tools/call") return handle_tool_call(id, params);
  return Reply{rpc_error_response(id, method_not_found, "unknown method " + method)};
}

}  // namespace quorvane::mcp
