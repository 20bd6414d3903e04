/*
 * Builds and describes the value recording why one source gave no answer. Each factory fills the
 * kind, a text payload and a single number payload (seconds, HTTP status or resource), cleaning
 * the text on the way in. display() turns these into the phrase people read, and diagnostic() into
 * a compact "Name(payload)" form. kind_name supplies the names that diagnostic() uses.
 * out_of_memory composes a Machine failure's text from a fixed phrase, an optional location and
 * the limit note.
 */
#include "core/failure.h"

#include <fmt/format.h>

#include "core/machine_limits.h"
#include "core/text.h"

namespace quorvane::core {

// Unreachable, Certificate and Machine texts pass through strip_invisible, and Shape's text
// through clean_message. Kinds without text keep an empty string, and kinds without a number keep
// 0.
FailureKind FailureKind::unreachable(std::string text) { return {Kind::Unreachable, strip_invisible(text), 0}; }
FailureKind FailureKind::certificate(std::string text) { return {Kind::Certificate, strip_invisible(text), 0}; }
FailureKind FailureKind::timeout() { return {Kind::Timeout, {}, 0}; }
// The seconds share number_ with the HTTP status of Unauthorized and Status; seconds() and
// http_status() read the same field.
FailureKind FailureKind::connect_limit(std::uint64_t seconds) { return {Kind::ConnectLimit, {}, seconds}; }
FailureKind FailureKind::rate_limited() { return {Kind::RateLimited, {}, 0}; }
FailureKind FailureKind::unauthorized(std::uint16_t http_status) { return {Kind::Unauthorized, {}, http_status}; }
FailureKind FailureKind::status(std::uint16_t http_status) { return {Kind::Status, {}, http_status}; }
FailureKind FailureKind::blocked() { return {Kind::Blocked, {}, 0}; }
FailureKind FailureKind::shape(std::string text) { return {Kind::Shape, clean_message(std::move(text)), 0}; }
FailureKind FailureKind::offline() { return {Kind::Offline, {}, 0}; }
FailureKind FailureKind::machine(MachineResource resource, std::string text) {
  // The resource is kept as its integer in number_ so that resource() can cast it back: Memory 0,
  // Descriptors 1, Threads 2 by declaration order.
  return {Kind::Machine, strip_invisible(text), static_cast<std::uint64_t>(resource)};
}

FailureKind out_of_memory(std::string_view where) {
  std::string text = "this machine ran out of memory";
  // With where = "while reading the answer" the text becomes "this machine ran out of memory while
  // reading the answer" plus the limit note. An empty where adds no stray space.
  if (!where.empty()) text.append(" ").append(where);
  text += limit_note(MachineResource::Memory);
  return FailureKind::machine(MachineResource::Memory, std::move(text));
}

const char* kind_name(FailureKind::Kind kind) {
  switch (kind) {
    case FailureKind::Kind::Unreachable:
      return "Unreachable";
    case FailureKind::Kind::Certificate:
      return "Certificate";
    case FailureKind::Kind::Timeout:
      return "Timeout";
    case FailureKind::Kind::ConnectLimit:
      return "ConnectLimit";
    case FailureKind::Kind::RateLimited:
      return "RateLimited";
    case FailureKind::Kind::Unauthorized:
      return "Unauthorized";
    case FailureKind::Kind::Status:
      return "Status";
    case FailureKind::Kind::Blocked:
      return "Blocked";
    case FailureKind::Kind::Shape:
      return "Shape";
    case FailureKind::Kind::Offline:
      return "Offline";
    case FailureKind::Kind::Machine:
      return "Machine";
  }
  // Reached only for a value outside the enumerators, which a cast can produce; the name then
  // falls back to "Unreachable".
  return "Unreachable";
}

std::string FailureKind::display() const {
  // ConnectLimit prints number_ as seconds, so 10 gives "did not connect within --connect-timeout
  // (10 s)". Machine returns its text whole, since it is already phrased for people.
  switch (kind_) {
    case Kind::Unreachable:
      return fmt::format("unreachable ({})", text_);
    case Kind::Certificate:
      return fmt::format("could not verify the certificate ({})", text_);
    case Kind::Timeout:
      return "timed out";
    case Kind::ConnectLimit:
      return fmt::format("did not connect within --connect-timeout ({} s)", number_);
    case Kind::RateLimited:
      return "rate limited by the source";
    case Kind::Unauthorized:
      return fmt::format("rejected the credentials (HTTP {})", number_);
    case Kind::Status:
      return fmt::format("answered HTTP {}", number_);
    case Kind::Blocked:
      return "sent a challenge page instead of results";
    case Kind::Shape:
      return fmt::format("returned an unexpected shape: {}", text_);
    case Kind::Offline:
      return "not asked (--offline)";
    case Kind::Machine:
      return text_;
  }
  // A kind outside the enumerators gives the empty text.
  return {};
}

std::string FailureKind::diagnostic() const {
  switch (kind_) {
    case Kind::Unreachable:
    case Kind::Certificate:
    case Kind::Shape:
    case Kind::Machine:
      // Text kinds quote their payload: Shape with text "x" gives Shape("x"). Quotes inside the
      // text are not escaped.
      return fmt::format("{}(\"{}\")", kind_name(kind_), text_);
    case Kind::ConnectLimit:
    case Kind::Unauthorized:
    case Kind::Status:
      // Number kinds print the payload bare, e.g. Status(503). Timeout, RateLimited, Blocked and
      // Offline reach the default branch and print only the name.
      return fmt::format("{}({})", kind_name(kind_), number_);
    default:
      return kind_name(kind_);
  }
}

}  // namespace quorvane::core
