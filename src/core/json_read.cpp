#include "core/json_read.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace quorvane::core {

namespace {

// The DOM reader, except that a syntax error is kept as text instead of thrown (the answer is
// outside input, and its reader's words say where it went wrong), and that the tree it builds is
// bounded as it grows: in values, in depth, and in the memory it draws from the answers' pool. A
// hostile answer of tiny values or deep nesting stops here, before its tree costs gigabytes.
class JsonReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  JsonReader(nlohmann::json& out, AnswerCharge& charge) : Base(out, false), charge_(charge) {}

  bool null() { return value() && Base::null(); }
  bool boolean(bool v) { return value() && Base::boolean(v); }
  bool number_integer(number_integer_t v) { return value() && Base::number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return value() && Base::number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& text) { return value() && Base::number_float(v, text); }
  bool string(string_t& v) { return value(v.size()) && Base::string(v); }
  bool binary(binary_t& v) { return value(v.size()) && Base::binary(v); }
  bool key(string_t& v) { return text_bytes(v.size()) && Base::key(v); }
  bool start_object(std::size_t n) { return nest() && Base::start_object(n); }
  bool start_array(std::size_t n) { return nest() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    problem = error.what();
    return false;
  }

  // What the finished tree is charged for.
  std::size_t tree_bytes() const { return tree_bytes_; }

  std::string problem;
  // Set when a bound, not the syntax, stopped the reading.
  std::optional<std::string> over_bound;

 private:
  bool value(std::size_t text = 0) {
    if (++values_ > max_json_values) {
      over_bound = fmt::format("the answer holds more than {} JSON values", max_json_values);
      return false;
    }
    return grow(json_value_bytes + text);
  }
  bool text_bytes(std::size_t n) { return grow(n + json_value_bytes); }
  bool nest() {
    if (++depth_ > max_json_depth) {
      over_bound = fmt::format("the answer nests deeper than {} levels", max_json_depth);
      return false;
    }
    return value();
  }
  // Drawn from the pool in steps, so that the shared counter is not touched for every value.
  bool grow(std::size_t bytes) {
    tree_bytes_ += bytes;
    if (tree_bytes_ <= taken_) return true;
    const std::size_t step = std::max<std::size_t>(tree_bytes_ - taken_, std::size_t{64} << 10);
    if (!charge_.take(step)) {
      over_bound = answers_over_pool_text();
      return false;
    }
    taken_ += step;
    return true;
  }

  AnswerCharge& charge_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  std::size_t tree_bytes_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace

JsonRead read_json(std::string_view text, AnswerCharge& charge) {
  JsonRead read;
  JsonReader reader(read.value, charge);
  const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  if (reader.over_bound) {
    read.value = nullptr;
    read.over_bound = std::move(reader.over_bound);
  } else if (!ok || !reader.problem.empty()) {
    read.value = nullptr;
    read.problem = reader.problem.empty() ? std::string("invalid document") : std::move(reader.problem);
  }
  read.tree_bytes = reader.tree_bytes();
  return read;
}

Result<nlohmann::json, std::string> read_json_document(std::string_view text) {
  JsonRead read = read_json(text, this_thread_answer());
  if (read.over_bound) return fail(std::move(*read.over_bound));
  if (read.problem) return fail(std::move(*read.problem));
  return std::move(read.value);
}

}  // namespace quorvane::core
