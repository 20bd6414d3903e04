/*
 * Reports diagnostics on standard error and converts run errors to and from the failure record
 * carried by JSON error events. emit_event is the single writer: the warning, stage and success
 * helpers choose an indent and a glyph and pass through it. The process-wide progress mode decides
 * whether a line is dropped, written as a compact JSON object tagged with the events schema, or
 * written as indented text. error_event_json and failure_from_json use the same "message",
 * "causes" and "try" keys, so a failure written as an error event reads back with the same
 * members.
 */
#include "core/events.h"

#include "build_config.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/term.h"
#include "core/text.h"

namespace quorvane::core {

namespace {

// The marker includes the newline and two spaces, so the message ends just before the hint's line.
// For example, "no network\n  Try: check the cable" splits into "no network" and "check the
// cable".
constexpr std::string_view try_marker = "\n  Try:";
// Written under "schema" in every JSON event, progress and error alike.
constexpr const char* events_schema = "quorvane-events/1";

void write_stderr(std::string_view text) {
  // A lost diagnostic must not stop the command.
  (void)StyledWriter(Stream::Stderr, color_decision(Stream::Stderr)).write(text);
}

// The glyph is painted only when standard error gets colour. The returned text is spliced in
// unchanged by emit_event, and the JSON mode ignores it.
std::string glyph_for(std::string_view unicode, std::string_view ascii, const Style& style) {
  const std::string_view glyph = settings().unicode_symbols ? unicode : ascii;
  return settings().stderr_color ? style.paint(glyph) : std::string(glyph);
}

}  // namespace

std::string default_hint() { return std::string("if this keeps happening, report it at ") + build::issues_page; }

Failure failure_from_error(const Error& error) {
  Failure failure;
  const std::string& text = error.message();
  // Only the first marker splits; any later one stays inside the hint, and only the hint is
  // trimmed.
  if (const auto at = text.find(try_marker); at != std::string::npos) {
    failure.message = text.substr(0, at);
    failure.try_hint = std::string(trim_white_space(std::string_view(text).substr(at + try_marker.size())));
  } else {
    failure.message = text;
    // Without a marker the whole text is the message, and the default hint fills in, so every
    // failure carries a try line.
    failure.try_hint = default_hint();
  }
  failure.causes = error.causes();
  return failure;
}

void emit_event(std::string_view event, std::string_view indent, std::string_view glyph, std::string message) {
  // NoStatus drops the event, JsonEvents writes one JSON object, and the two text modes fall
  // through to the plain line below.
  switch (settings().progress_mode) {
    case ProgressMode::NoStatus:
      return;
    // Indent and glyph are dropped here. The trailing newline keeps each event on exactly one line
    // of output.
    case ProgressMode::JsonEvents: {
      nlohmann::json object = nlohmann::json::object();
      object["event"] = event;
      object["message"] = std::move(message);
      object["schema"] = events_schema;
      std::string line;
      write_json_compact(object, line);
      line.push_back('\n');
      write_stderr(line);
      return;
    }
    case ProgressMode::StatusLines:
    case ProgressMode::Animated:
      break;
  }
  // The reserve's extra 2 covers the space and the newline. With Unicode on, warn("disk full")
  // writes "  ⚠ disk full\n".
  std::string line;
  line.reserve(indent.size() + glyph.size() + message.size() + 2);
  line.append(indent).append(glyph).append(" ").append(message).push_back('\n');
  write_stderr(line);
}

void warn(std::string message) { emit_event("warning", "  ", glyph_for("⚠", "!", yellow), std::move(message)); }

void print_warning(std::string_view message) { warn(std::string(message)); }

void emit_stage(std::string message) { emit_event("stage", "", glyph_for("▸", ">", bold_blue), std::move(message)); }

void emit_success(std::string message) { emit_event("ok", "  ", glyph_for("✓", "+", bold_green), std::move(message)); }

// The try_hint member goes out under the key "try", and the causes become an array of strings.
nlohmann::json error_event_json(const Failure& failure) {
  nlohmann::json object = nlohmann::json::object();
  object["causes"] = strings_to_json(failure.causes);
  object["event"] = "error";
  object["message"] = failure.message;
  object["schema"] = events_schema;
  object["try"] = failure.try_hint;
  return object;
}

std::optional<Failure> failure_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto message = value.find("message");
  const auto causes = value.find("causes");
  const auto hint = value.find("try");
  if (message == value.end() || !message->is_string()) return std::nullopt;
  if (causes == value.end() || !causes->is_array()) return std::nullopt;
  if (hint == value.end() || !hint->is_string()) return std::nullopt;
  Failure failure;
  failure.message = message->get_ref<const std::string&>();
  failure.try_hint = hint->get_ref<const std::string&>();
  // One non-string cause rejects the whole object rather than being skipped.
  for (const auto& cause : *causes) {
    if (!cause.is_string()) return std::nullopt;
    failure.causes.push_back(cause.get_ref<const std::string&>());
  }
  return failure;
}

nlohmann::json strings_to_json(const std::vector<std::string>& texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

void push_json_string(nlohmann::json& array, std::string_view text) { array.push_back(std::string(text)); }

}  // namespace quorvane::core
