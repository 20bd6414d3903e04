#include "core/json_read.h"

namespace quorvane::core {

namespace {

// The DOM reader, except that a syntax error is kept as text instead of thrown and that it stops at
// the nesting limit.
class JsonReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit JsonReader(nlohmann::json& out) : json_sax_dom_parser(out, false) {}

  bool start_object(std::size_t len) { return enter() && json_sax_dom_parser::start_object(len); }
  bool start_array(std::size_t len) { return enter() && json_sax_dom_parser::start_array(len); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    problem = error.what();
    return false;
  }

  std::string problem;

 private:
  bool enter() {
    if (++depth_ > max_json_depth) {
      problem = "arrays and objects nested more than " + std::to_string(max_json_depth) + " deep";
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
};

}  // namespace

Result<nlohmann::json, std::string> read_json_document(std::string_view text) {
  nlohmann::json value;
  JsonReader reader(value);
  const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  if (!ok || !reader.problem.empty()) {
    return fail(reader.problem.empty() ? std::string("invalid document") : std::move(reader.problem));
  }
  return value;
}

}  // namespace quorvane::core
