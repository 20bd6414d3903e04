#pragma once

// One JSON-RPC request that passed the envelope checks, answered from its own content alone: the
// server keeps no per-client state, so any method may come at any time.

#include <nlohmann/json.hpp>
#include <string>

#include "mcp/envelope.h"

namespace quorvane::mcp {

inline constexpr std::string_view stateless_version = "2026-07-28";
inline constexpr std::string_view default_version = "2025-11-25";
inline constexpr std::string_view older_version = "2025-06-18";

nlohmann::json cache_scope_public();

std::string instructions_text();

RequestOutcome handle_mcp_request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);

}  // namespace quorvane::mcp
