#include "core/fetch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/answer_memory.h"
#include "core/text.h"

namespace quorvane::core {

FetchRequest with_header(FetchRequest request, std::string_view name, std::string_view value) {
  request.headers.emplace_back(name, value);
  return request;
}

FetchRequest with_credential_header(FetchRequest request, std::string_view name, std::string_view value) {
  request.credential_headers.emplace_back(name);
  request.headers.emplace_back(name, value);
  return request;
}

namespace {

Result<std::string, FailureKind> after_retry(SendOutcome outcome) {
  if (outcome.is_body()) return std::move(outcome).body();
  if (outcome.is_retry_after()) return fail(FailureKind::rate_limited());
  return fail(std::move(outcome).failure());
}

}  // namespace

Result<std::string, FailureKind> send_with_retry(FetchRequest request) {
  SendOutcome first = send_once(request);
  if (first.is_body()) return std::move(first).body();
  if (first.is_failed()) {
    if (first.failure().kind() != FailureKind::Kind::Unreachable) return fail(std::move(first).failure());
    // A dropped pooled connection or a momentary network error.
    std::this_thread::sleep_for(unreachable_retry_wait);
    return after_retry(send_once(request));
  }
  std::uint64_t delay = first.retry_after_seconds();
  if (delay > static_cast<std::uint64_t>(longest_retry_wait.count())) return fail(FailureKind::rate_limited());
  if (delay > 0) std::this_thread::sleep_for(std::chrono::seconds(delay));
  return after_retry(send_once(request));
}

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
    if (++values_ > max_answer_values) {
      over_bound = fmt::format("the answer holds more than {} JSON values", max_answer_values);
      return false;
    }
    return grow(answer_value_bytes + text);
  }
  bool text_bytes(std::size_t n) { return grow(n + answer_value_bytes); }
  bool nest() {
    if (++depth_ > max_answer_depth) {
      over_bound = fmt::format("the answer nests deeper than {} levels", max_answer_depth);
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

namespace {

// One JSON text read by the bounded reader: the tree, or what stopped it.
struct JsonRead {
  nlohmann::json value;
  std::optional<std::string> over_bound;
  std::optional<std::string> problem;
  std::size_t tree_bytes = 0;
};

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

}  // namespace

Result<nlohmann::json, std::string> parse_json_text(std::string_view text) {
  JsonRead read = read_json(text, this_thread_answer());
  if (read.over_bound) return fail(std::move(*read.over_bound));
  if (read.problem) return fail(std::move(*read.problem));
  return std::move(read.value);
}

Result<nlohmann::json, FailureKind> get_json(FetchRequest request) {
  AnswerCharge& charge = this_thread_answer();
  request = with_header(std::move(request), "Accept", "application/json");
  JsonRead read;
  {
    auto body = send_with_retry(request);
    if (!body) return fail(std::move(body).error());
    read = read_json(body.value(), charge);
  }
  if (read.over_bound) {
    charge.release();
    return fail(FailureKind::unreachable(std::move(*read.over_bound)));
  }
  if (read.problem) {
    charge.release();
    // The reader quotes the answer, and an answer may echo the request with a key in its query.
    return fail(FailureKind::shape(fmt::format("not JSON: {}", without_request_secrets(request, *read.problem))));
  }
  // The body is gone; the tree stays charged while the source reads it.
  (void)charge.settle(read.tree_bytes);
  return std::move(read.value);
}

std::string certificate_hint() {
  if (const char* file = std::getenv("SSL_CERT_FILE")) {
    std::error_code ec;
    bool regular = std::filesystem::is_regular_file(file, ec);
    bool readable = regular && std::ifstream(file, std::ios::binary).is_open();
    if (!readable) {
      return fmt::format(
          "SSL_CERT_FILE names \"{}\", which cannot be read; point it at a PEM bundle of root "
          "certificates, or unset it to use the system's",
          file);
    }
  }
  if (const char* dirs = std::getenv("SSL_CERT_DIR")) {
    std::string_view rest = dirs;
    while (true) {
      auto colon = rest.find(':');
      std::string entry(rest.substr(0, colon));
      if (!entry.empty()) {
        std::error_code ec;
        std::filesystem::directory_iterator it(entry, ec);
        if (ec) {
          return fmt::format(
              "SSL_CERT_DIR names \"{}\", which cannot be read; point it at a directory of root "
              "certificates, or unset it to use the system's",
              entry);
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return "install the distribution's ca-certificates package, or point SSL_CERT_FILE at a PEM bundle "
         "of root certificates";
}

}  // namespace quorvane::core
