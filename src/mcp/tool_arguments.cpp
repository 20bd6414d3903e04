/*
 * Turns a tools/call into the argument vector of a child run, or into the reason it cannot run.
 * handle_tool_call checks the envelope (tool name and arguments object) and answers faults there
 * with invalid_params. It then reads the tool's description and passes it to translate_tool_call.
 * That function maps each JSON member to its Arg through find_arg, appends the member's
 * command-line text by type through translate_member and arg_value_text, checks the required
 * arguments, adds the search deadline, and appends the positionals last. Any ToolCallError is
 * turned into a core::Error whose text is the variant's message and hint from words_of. It is
 * returned as a tool error result, not a JSON-RPC error.
 */
#include "mcp/tool_arguments.h"

#include <algorithm>

#include "cli/error_report.h"
#include "mcp/tool_runner.h"

namespace quorvane::mcp {

namespace {

using nlohmann::json;

// The two halves of an error's text: what went wrong and what to try.
struct Words {
  std::string message;
  std::string hint;
};

Words words_of(const ToolCallError::Unknown& e) {
  return {e.tool + " has no argument `" + e.key + "`", "tools/list shows the arguments it takes"};
}
Words words_of(const ToolCallError::Type& e) {
  return {"`" + e.key + "` takes " + e.expected, "tools/list shows the type of each argument"};
}
Words words_of(const ToolCallError::Busy&) {
  return {std::to_string(max_running_calls) + " calls are already running, the most qvn mcp runs at once",
          "wait for one to answer, or cancel one, then call again"};
}
Words words_of(const ToolCallError::NoProgram&) {
  return {"cannot find the path of the running program", "start qvn mcp by its full path"};
}
Words words_of(const ToolCallError::Nul& e) {
  return {"`" + e.key + "` holds a NUL character, which no command line can carry", "pass the value without it"};
}
Words words_of(const ToolCallError::Missing& e) {
  return {e.tool + " needs `" + e.key + "`", "pass the arguments tools/list gives this tool, with the values it lists"};
}
Words words_of(const ToolCallError::NoDeadline&) {
  return {"timeout 0 waits for every source, and a search over MCP always has a deadline",
          "pass a timeout of 1 or more seconds, or leave it out for the default"};
}
Words words_of(const ToolCallError::LongDeadline& e) {
  const std::string limit = std::to_string(mcp_search_deadline);
  return {
      "timeout " + std::to_string(e.timeout) + " is past the " + limit + " second deadline a search over MCP may have",
      "pass a timeout from 1 to " + limit + " seconds, or leave it out for the default"};
}

// A JSON number that is a whole number from 0 up, however the reader stored it.
std::optional<std::uint64_t> whole_number(const json& value) {
  // Both checks are needed because the reader stores non-negative integers as either unsigned or
  // signed. Floating numbers such as 3.0 and any negative value give nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The phrase for what an argument takes.
std::string expected_of(const Arg& arg, bool as_list) {
  // A Count is never described as a list.
  if (as_list && arg.type != ArgType::Count) {
    return arg.type == ArgType::Integer ? "a list of integers" : "a list of strings";
  }
  switch (arg.type) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "true or false";
    case ArgType::Integer:
    case ArgType::Count:
      break;
  }
  return "an integer";
}

ToolCallError type_error(const Arg& arg, bool as_list) {
  return {ToolCallError::Type{arg_key(arg), expected_of(arg, as_list)}};
}

// A named option matches only by its long name. A positional with no long name matches by its
// name. An argument with neither can never be found, so any key for it is reported as Unknown.
const Arg* find_arg(const Described& described, const std::string& key) {
  for (const auto& arg : described.args) {
    if (arg.long_name ? *arg.long_name == key : (arg.positional && arg.name == key)) return &arg;
  }
  return nullptr;
}

bool is_tool(const std::string& name) {
  return std::find(mcp_tool_names.begin(), mcp_tool_names.end(), name) != mcp_tool_names.end();
}

// Appends what one member of "arguments" stands for.
std::optional<ToolCallError> translate_member(const Arg& arg, const std::string& key, const json& value,
                                              std::vector<std::string>& argv, std::vector<std::string>& positionals) {
  // The key equals the matched argument's long name, or its name for a positional, so the option
  // spells exactly what the description declares.
  const std::string option = "--" + key;
  if (arg.positional) {
    auto text = arg_value_text(arg, value);
    if (!text) return std::move(text).error();
    positionals.push_back(std::move(text).value());
    return std::nullopt;
  }
  // true gives the bare option and false gives nothing. A non-boolean value goes on to
  // arg_value_text, which refuses it as a type error.
  if (arg.type == ArgType::Boolean && value.is_boolean()) {
    if (value.get<bool>()) argv.push_back(option);
    return std::nullopt;
  }
  if (arg.type == ArgType::Count) {
    const std::optional<std::uint64_t> times = whole_number(value);
    // The count must be a whole number from 0 to 255. The bare option is repeated that many times;
    // for example, 2 on key v gives "--v --v", and 0 gives nothing.
    if (!times || *times > 255) return type_error(arg, false);
    argv.insert(argv.end(), *times, option);
    return std::nullopt;
  }
  // A repeatable option must be an array, and each element becomes its own "--key=value".
  if (arg.repeatable) {
    if (!value.is_array()) return ToolCallError{ToolCallError::Type{key, expected_of(arg, true)}};
    for (const auto& element : value) {
      auto text = arg_value_text(arg, element);
      // A wrong element is a wrong list: the client is told what the whole list takes.
      if (!text && std::holds_alternative<ToolCallError::Type>(text.error().kind)) {
        return ToolCallError{ToolCallError::Type{key, expected_of(arg, true)}};
      }
      // Errors other than type errors, such as Nul, pass through unchanged.
      if (!text) return std::move(text).error();
      argv.push_back(option + "=" + std::move(text).value());
    }
    return std::nullopt;
  }
  auto text = arg_value_text(arg, value);
  if (!text) return std::move(text).error();
  argv.push_back(option + "=" + std::move(text).value());
  return std::nullopt;
}

Reply tool_error_reply(const json& id, const core::Error& error) {
  return {rpc_result_response(id, tool_error_result(cli::build_error_report(error)))};
}

}  // namespace

// Picks the overload of words_of for whichever variant is held.
std::string ToolCallError::text() const {
  const Words words = std::visit([](const auto& e) { return words_of(e); }, kind);
  return words.message + "\n  Try:   " + words.hint;
}

std::string ToolCallError::debug() const {
  struct Name {
    std::string operator()(const Unknown& e) const { return "Unknown { tool: " + e.tool + ", key: " + e.key + " }"; }
    std::string operator()(const Type& e) const { return "Type { key: " + e.key + ", expected: " + e.expected + " }"; }
    std::string operator()(const Busy&) const { return "Busy"; }
    std::string operator()(const NoProgram& e) const { return "NoProgram(" + e.cause.message() + ")"; }
    std::string operator()(const Nul& e) const { return "Nul { key: " + e.key + " }"; }
    std::string operator()(const Missing& e) const { return "Missing { tool: " + e.tool + ", key: " + e.key + " }"; }
    std::string operator()(const NoDeadline&) const { return "NoDeadline"; }
    std::string operator()(const LongDeadline& e) const { return "LongDeadline(" + std::to_string(e.timeout) + ")"; }
  };
  return std::visit(Name{}, kind);
}

core::Error error_from_tool_call(const ToolCallError& error) {
  std::vector<std::string> causes;
  // Only NoProgram carries causes: the cause's own message first, then its causes in order.
  if (const auto* no_program = std::get_if<ToolCallError::NoProgram>(&error.kind)) {
    causes.push_back(no_program->cause.message());
    causes.insert(causes.end(), no_program->cause.causes().begin(), no_program->cause.causes().end());
  }
  return core::Error(error.text(), std::move(causes));
}

// A String value must be a JSON string with no NUL. An Integer value must be a whole number,
// written in decimal. Every other combination, including Boolean and Count arguments, is a type
// error.
core::Result<std::string, ToolCallError> arg_value_text(const Arg& arg, const json& value) {
  if (arg.type == ArgType::String && value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.find('\0') != std::string::npos) return core::fail(ToolCallError{ToolCallError::Nul{arg_key(arg)}});
    return text;
  }
  if (arg.type == ArgType::Integer) {
    if (const std::optional<std::uint64_t> number = whole_number(value)) return std::to_string(*number);
  }
  return core::fail(type_error(arg, false));
}

// Called after the member loop has already added any timeout the client gave. A whole number given
// here is only checked against the range 1 to mcp_search_deadline. Any other value was already
// dealt with by that loop, so nothing more is added. When no timeout is given, the first default
// of the argument whose long name is timeout is added explicitly; if there is no such default,
// nothing is added.
core::Result<std::optional<std::string>, ToolCallError> timeout_argument(const std::vector<Arg>& args,
                                                                         const json& arguments) {
  const auto given = arguments.find("timeout");
  if (given != arguments.end()) {
    if (const std::optional<std::uint64_t> given_seconds = whole_number(*given)) {
      const std::uint64_t seconds = *given_seconds;
      if (seconds == 0) return core::fail(ToolCallError{ToolCallError::NoDeadline{}});
      if (seconds > mcp_search_deadline) return core::fail(ToolCallError{ToolCallError::LongDeadline{seconds}});
    }
    return std::optional<std::string>{};
  }
  for (const auto& arg : args) {
    if (arg.long_name == "timeout" && !arg.defaults.empty()) {
      return std::optional<std::string>{"--timeout=" + arg.defaults.front()};
    }
  }
  return std::optional<std::string>{};
}

void push_some_text(std::vector<std::string>& argv, std::optional<std::string> text) {
  if (text) argv.push_back(std::move(*text));
}

core::Result<std::vector<std::string>, ToolCallError> translate_tool_call(const std::string& tool,
                                                                          const Described& described,
                                                                          const json& arguments) {
  // The tool name goes first and --json second, ahead of any option.
  std::vector<std::string> argv{tool, "--json"};
  std::vector<std::string> positionals;
  // The members of a json object are kept in byte order of their names.
  for (const auto& [key, value] : arguments.items()) {
    const Arg* arg = find_arg(described, key);
    if (arg == nullptr) return core::fail(ToolCallError{ToolCallError::Unknown{tool, key}});
    if (auto error = translate_member(*arg, key, value, argv, positionals)) return core::fail(std::move(*error));
  }
  for (const auto& arg : described.args) {
    // Keys are checked by arg_key, which is the same key the client must send. The first missing
    // one is reported.
    if (arg.required && !arguments.contains(arg_key(arg))) {
      return core::fail(ToolCallError{ToolCallError::Missing{tool, arg_key(arg)}});
    }
  }
  if (tool == "search") {
    auto timeout = timeout_argument(described.args, arguments);
    if (!timeout) return core::fail(std::move(timeout).error());
    push_some_text(argv, std::move(timeout).value());
  }
  // Positionals follow "--". For example, with an Integer option n and a positional q,
  // {"q":"a","n":2} becomes t --json --n=2 -- a.
  if (!positionals.empty()) {
    argv.emplace_back("--");
    argv.insert(argv.end(), positionals.begin(), positionals.end());
  }
  return argv;
}

RequestOutcome handle_tool_call(const json& id, const json& params) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string())
    return Reply{rpc_error_response(id, invalid_params, "tools/call names a tool")};
  const std::string tool = name->get<std::string>();
  if (!is_tool(tool)) return Reply{rpc_error_response(id, invalid_params, "Unknown tool: " + tool)};
  json arguments = json::object();
  // A missing or null arguments member counts as no arguments.
  if (const auto given = params.find("arguments"); given != params.end() && !given->is_null()) {
    if (!given->is_object()) return Reply{rpc_error_response(id, invalid_params, "tool arguments are a JSON object")};
    arguments = *given;
  }
  auto described = read_command_description(tool);
  // A description that cannot be read, or a translation that fails, is answered as a tool error
  // result built from the error report.
  if (!described) return tool_error_reply(id, described.error());
  auto argv = translate_tool_call(tool, *described, arguments);
  if (!argv) return tool_error_reply(id, error_from_tool_call(argv.error()));
  return Run{std::move(argv).value(), id};
}

}  // namespace quorvane::mcp
