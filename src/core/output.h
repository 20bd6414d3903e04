#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "core/settings.h"
#include "core/term.h"

namespace quorvane::core {

// Standard output with its own colour decision.
StyledWriter stdout_stream();
// Standard output opened by a colour choice: never strips escapes, always keeps them, auto decides.
StyledWriter stdout_stream(ColorChoice choice);

// No width in pipes and files; on a terminal COLUMNS when it is a plain decimal number, else the
// terminal's own width.
std::optional<std::size_t> output_width();
// The rule with its inputs spelled out.
std::optional<std::size_t> output_width_from(bool stdout_tty, const char* columns,
                                             std::optional<std::size_t> terminal_cols);

std::vector<std::string> wrap_text(std::string_view text, std::optional<std::size_t> width);

// Compact JSON (no spaces) appended to `out`; invalid UTF-8 in strings is replaced, never thrown.
void write_json_compact(const nlohmann::json& value, std::string& out);
void write_json_compact(const nlohmann::ordered_json& value, std::string& out);
// Pretty JSON with a two-space indent.
std::string write_json_pretty(const nlohmann::json& value);
std::string write_json_pretty(const nlohmann::ordered_json& value);

// One JSON document on standard output: pretty on a terminal, compact elsewhere, then a line feed.
Status print_json_document(ColorChoice color, const nlohmann::json& document);
// Documents that keep their fields in declaration order (the search document).
Status print_json_document(ColorChoice color, const nlohmann::ordered_json& document);

void set_json_field(nlohmann::json& object, std::string_view key, std::string_view value);
void set_json_text(nlohmann::json& object, std::string_view key, std::string value);
void set_json_opt(nlohmann::json& object, std::string_view key, const std::optional<std::string>& value);

// The general error value of a failed output write. A broken pipe on our own standard output is
// marked so that the run can end quietly.
Error error_from_io(int errnum);

// An OSC 8 hyperlink on a colour terminal, else the URL unchanged.
std::string terminal_hyperlink(ColorChoice choice, std::string_view url);
// Whether terminal_hyperlink links: standard output is a terminal and the choice gives it colour.
bool stdout_hyperlinks(ColorChoice choice);
// The OSC 8 form itself: the URL linking to itself.
std::string osc8_hyperlink(std::string_view url);
// A link to `url` that shows `text`: one line of a URL wrapped as plain text.
std::string osc8_hyperlink(std::string_view url, std::string_view text);

}  // namespace quorvane::core
