#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::core {

// A run error as reported to people and programs.
struct Failure {
  std::string message;
  std::vector<std::string> causes;
  std::string try_hint;  // "try" in JSON
};

// Splits an error's display text at "\n  Try:" into message and hint (both trimmed); without a hint of
// its own the default one names the issues page.
Failure failure_from_error(const Error& error);
std::string default_hint();

// Writes one diagnostic by the process-wide progress mode. A failed write to standard error is
// dropped: diagnostics never stop a command.
void emit_event(std::string_view event, std::string_view indent, std::string_view glyph, std::string message);
void warn(std::string message);
void print_warning(std::string_view message);
void emit_stage(std::string message);
void emit_success(std::string message);

nlohmann::json error_event_json(const Failure& failure);
// Reads a failure back from an error event; every member must be present with its type.
std::optional<Failure> failure_from_json(const nlohmann::json& value);

nlohmann::json strings_to_json(const std::vector<std::string>& texts);
void push_json_string(nlohmann::json& array, std::string_view text);

}  // namespace quorvane::core
