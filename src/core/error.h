#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// The program's general error value: a message and the chain of causes beneath it, outermost first.
// A command's failure travels as this value up to the run-error reporter.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // An operating-system failure, with the system's own text as the message.
  static Error from_errno(int errnum);
  static Error from_errno(int errnum, std::string_view context);

  // Wraps this error in an outer message; the old message becomes the first cause.
  Error context(std::string outer) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // True when the root of the chain is a failed write to our own standard output after its reader
  // went away: that ends a run quietly, unlike a broken pipe anywhere else.
  bool is_stdout_closed() const { return stdout_closed_; }
  Error& mark_stdout_closed() {
    stdout_closed_ = true;
    return *this;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  bool stdout_closed_ = false;
};

}  // namespace quorvane::core
