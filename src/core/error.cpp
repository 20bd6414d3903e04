#include "core/error.h"

#include <cstring>

namespace quorvane::core {

Error Error::from_errno(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may not live in the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  std::string message = text;
  message += " (os error " + std::to_string(errnum) + ")";
  return Error(std::move(message));
}

Error Error::from_errno(int errnum, std::string_view context) {
  return from_errno(errnum).context(std::string(context));
}

Error Error::context(std::string outer) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(outer);
  return std::move(*this);
}

}  // namespace quorvane::core
