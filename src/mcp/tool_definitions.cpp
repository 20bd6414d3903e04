/*
 * Reads the description of a subcommand that the CLI produces for tools, and builds from it both
 * the parsed Described form and the JSON Schema tool definition served by tools/list. Reading is
 * strict: each field is checked for presence and type, and the first fault ends the read with an
 * error that starts "the command description is unreadable". After parsing, the search command's
 * timeout gets the bounds 1 to mcp_search_deadline, so the schema shows the same range that
 * tool_arguments enforces. Definitions are built one tool at a time, in the order of
 * mcp_tool_names.
 */
#include "mcp/tool_definitions.h"

#include <charconv>

#include "cli/describe.h"

namespace quorvane::mcp {

namespace {

using nlohmann::json;

core::Error fault(std::string_view what) {
  return core::Error("the command description is unreadable: " + std::string(what));
}

// Looks up a member without throwing; a missing key gives nullptr.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// Each reader fills `out` or names the fault.
std::optional<core::Error> read_text(const json& object, std::string_view key, std::string& out) {
  const json* value = member(object, key);
  if (value == nullptr) return fault("an argument has no \"" + std::string(key) + "\"");
  if (!value->is_string()) return fault("\"" + std::string(key) + "\" is not a string");
  out = value->get<std::string>();
  return std::nullopt;
}

// Absence and null both leave out as it was. Only a value of another type is a fault.
std::optional<core::Error> read_optional_text(const json& object, std::string_view key,
                                              std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return fault("\"" + std::string(key) + "\" is not a string or null");
  out = value->get<std::string>();
  return std::nullopt;
}

std::optional<core::Error> read_flag(const json& object, std::string_view key, bool& out) {
  const json* value = member(object, key);
  if (value == nullptr) return fault("an argument has no \"" + std::string(key) + "\"");
  if (!value->is_boolean()) return fault("\"" + std::string(key) + "\" is not true or false");
  out = value->get<bool>();
  return std::nullopt;
}

// Elements are appended to out as they are read, so a fault partway leaves the earlier ones in
// place.
std::optional<core::Error> read_texts(const json& object, std::string_view key, std::vector<std::string>& out) {
  const json* value = member(object, key);
  if (value == nullptr) return fault("an argument has no \"" + std::string(key) + "\"");
  if (!value->is_array()) return fault("\"" + std::string(key) + "\" is not an array of strings");
  for (const auto& element : *value) {
    if (!element.is_string()) return fault("\"" + std::string(key) + "\" is not an array of strings");
    out.push_back(element.get<std::string>());
  }
  return std::nullopt;
}

// Absent or null leaves out unset. A negative or floating value is a fault.
std::optional<core::Error> read_bound(const json& object, std::string_view key, std::optional<std::uint64_t>& out) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_unsigned()) {
    out = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return fault("\"" + std::string(key) + "\" is not a non-negative integer");
  }
  return std::nullopt;
}

std::optional<core::Error> read_type(const json& object, ArgType& out) {
  std::string text;
  if (auto error = read_text(object, "type", text)) return error;
  if (text == "string") {
    out = ArgType::String;
  } else if (text == "integer") {
    out = ArgType::Integer;
  } else if (text == "boolean") {
    out = ArgType::Boolean;
  } else if (text == "count") {
    out = ArgType::Count;
  } else {
    return fault("type \"" + text + "\" is none of string, integer, boolean, count");
  }
  return std::nullopt;
}

// Each reader runs only while no error has been found, so the fault reported is the first in this
// order. Every field must be present except long, minimum, maximum and help.
core::Result<Arg> read_arg(const json& object) {
  if (!object.is_object()) return core::fail(fault("an argument is not an object"));
  Arg arg;
  std::optional<core::Error> error;
  if (!error) error = read_text(object, "name", arg.name);
  if (!error) error = read_optional_text(object, "long", arg.long_name);
  if (!error) error = read_flag(object, "positional", arg.positional);
  if (!error) error = read_type(object, arg.type);
  if (!error) error = read_texts(object, "values", arg.values);
  if (!error) error = read_texts(object, "default", arg.defaults);
  if (!error) error = read_bound(object, "minimum", arg.minimum);
  if (!error) error = read_bound(object, "maximum", arg.maximum);
  if (!error) error = read_flag(object, "required", arg.required);
  if (!error) error = read_flag(object, "repeatable", arg.repeatable);
  if (!error) error = read_optional_text(object, "help", arg.help);
  if (error) return core::fail(std::move(*error));
  return arg;
}

// A Count appears as an integer in the schema.
std::string_view schema_type(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "string";
    case ArgType::Boolean:
      return "boolean";
    case ArgType::Integer:
    case ArgType::Count:
      break;
  }
  return "integer";
}

std::optional<std::uint64_t> plain_unsigned(std::string_view text) {
  // One leading '+' is dropped; for example, "+7" gives 7. An empty string, a bare "+", "-1", "7s"
  // and a number beyond 64 bits all give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// An argument with no long name that is not positional has no property and so stays out of the
// schema. This matches find_arg, which can never match it.
std::optional<std::string> property_name(const Arg& arg) {
  if (arg.long_name) return arg.long_name;
  if (arg.positional) return arg.name;
  return std::nullopt;
}

// The long name, or else the plain name: the key used for the required check and in error text.
const std::string& arg_key(const Arg& arg) { return arg.long_name ? *arg.long_name : arg.name; }

core::Error no_command_to_describe(std::string_view name) {
  return core::Error("no `" + std::string(name) + "` command to describe");
}

core::Result<Described> read_described_json(std::string_view name, const json& description) {
  if (!description.is_object()) return core::fail(fault("the description is not an object"));
  Described out;
  // A missing or null "about" leaves the description empty.
  if (const json* about = member(description, "about"); about != nullptr && !about->is_null()) {
    if (!about->is_string()) return core::fail(fault("\"about\" is not a string or null"));
    out.about = about->get<std::string>();
  }
  const json* args = member(description, "args");
  if (args == nullptr) return core::fail(fault("the description has no \"args\""));
  if (!args->is_array()) return core::fail(fault("\"args\" is not an array"));
  for (const auto& element : *args) {
    auto arg = read_arg(element);
    if (!arg) return core::fail(std::move(arg).error());
    out.args.push_back(std::move(arg).value());
  }
  // Only an argument whose key is timeout is bounded, and only for search.
  if (name == "search") {
    for (auto& arg : out.args) {
      if (arg_key(arg) != "timeout") continue;
      arg.minimum = 1;
      arg.maximum = mcp_search_deadline;
    }
  }
  return out;
}

core::Result<Described> read_command_description(std::string_view name) {
  const std::optional<json> description = cli::describe_subcommand(name, cli::HelpFor::Tools);
  if (!description) return core::fail(no_command_to_describe(name));
  return read_described_json(name, *description);
}

// A default that does not parse as its type stays a string; for example, an Integer default "abc"
// gives "abc".
json default_json_value(ArgType type, std::string_view text) {
  switch (type) {
    case ArgType::Boolean:
      if (text == "true") return true;
      if (text == "false") return false;
      break;
    case ArgType::Integer:
    case ArgType::Count:
      if (auto number = plain_unsigned(text)) return *number;
      break;
    case ArgType::String:
      break;
  }
  return std::string(text);
}

std::optional<std::pair<std::string, json>> arg_json_schema(const Arg& arg) {
  std::optional<std::string> property = property_name(arg);
  if (!property) return std::nullopt;
  json scalar = json::object();
  scalar["type"] = schema_type(arg.type);
  // An enum is only listed for String arguments with listed values.
  if (arg.type == ArgType::String && !arg.values.empty()) scalar["enum"] = cli::json_string_array(arg.values);
  if (arg.minimum) scalar["minimum"] = *arg.minimum;
  if (arg.maximum) scalar["maximum"] = *arg.maximum;
  // The array form follows the branch order of translate_member. There, Count and positional
  // arguments are handled before the repeatable case, so they stay scalar.
  const bool array = arg.repeatable && !arg.positional && arg.type != ArgType::Count;
  // Minimum, maximum and enum stay on the element schema; description and default go on the outer
  // one.
  json schema = array ? json{{"type", "array"}, {"items", std::move(scalar)}} : std::move(scalar);
  if (arg.help) schema["description"] = *arg.help;
  if (!arg.defaults.empty()) {
    if (array) {
      json defaults = json::array();
      for (const auto& text : arg.defaults) defaults.push_back(default_json_value(arg.type, text));
      schema["default"] = std::move(defaults);
    } else {
      // A scalar shows only its first default.
      schema["default"] = default_json_value(arg.type, arg.defaults.front());
    }
  }
  return std::pair{std::move(*property), std::move(schema)};
}

json tool_definition(std::string_view name, const Described& described) {
  json properties = json::object();
  json required = json::array();
  for (const auto& arg : described.args) {
    auto schema = arg_json_schema(arg);
    if (!schema) continue;
    if (arg.required) required.push_back(schema->first);
    properties[schema->first] = std::move(schema->second);
  }
  json out = json::object();
  out["name"] = std::string(name);
  // A missing "about" becomes a null description, not an absent member.
  out["description"] = described.about ? json(*described.about) : json(nullptr);
  out["inputSchema"] = json{{"type", "object"},
                            {"properties", std::move(properties)},
                            {"required", std::move(required)},
                            {"additionalProperties", false}};
  return out;
}

core::Result<json> ToolDefinitions::next_tool_definition() {
  // next_ advances before the description is read, so a failed read does not retry the same name.
  // Past the last name, at() throws std::out_of_range.
  const std::string_view name = mcp_tool_names.at(next_++);
  auto described = read_command_description(name);
  if (!described) return core::fail(std::move(described).error());
  return tool_definition(name, *described);
}

}  // namespace quorvane::mcp
