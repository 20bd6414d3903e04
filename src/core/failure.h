#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::core {

// What this machine ran short of: its memory (address space), its open descriptors or its threads.
enum class MachineResource : std::uint8_t { Memory, Descriptors, Threads };

// Why one source gave no answer. The text is what people see in the source's status line, in
// warnings and in the search report.
class FailureKind {
 public:
  // In this order; the number of a kind is its position. The enumerator Status lives in the scoped
  // enum and cannot hide core::Status, but g++'s -Wshadow reports it wherever result.h came first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind : std::uint8_t {
    Unreachable,
    Certificate,
    Timeout,
    ConnectLimit,
    RateLimited,
    Unauthorized,
    Status,
    Blocked,
    Shape,
    Offline,
    Machine,
  };
#pragma GCC diagnostic pop

  // The texts of Unreachable and Certificate are the HTTP client's own words after strip_invisible;
  // the text of Shape goes through clean_message. Callers pass them raw.
  static FailureKind unreachable(std::string text);
  static FailureKind certificate(std::string text);
  static FailureKind timeout();
  static FailureKind connect_limit(std::uint64_t seconds);
  static FailureKind rate_limited();
  static FailureKind unauthorized(std::uint16_t http_status);
  static FailureKind status(std::uint16_t http_status);
  static FailureKind blocked();
  static FailureKind shape(std::string text);
  static FailureKind offline();
  // This machine, not the source, refused what asking needed; the text says what, as people read it.
  static FailureKind machine(MachineResource resource, std::string text);

  Kind kind() const { return kind_; }
  int number() const { return static_cast<int>(kind_); }
  // Payloads; each is empty or zero for the kinds that carry another one.
  const std::string& text() const { return text_; }
  std::uint64_t seconds() const { return number_; }
  std::uint16_t http_status() const { return static_cast<std::uint16_t>(number_); }
  MachineResource resource() const { return static_cast<MachineResource>(number_); }

  // "unreachable (...)", "answered HTTP 503", ...
  std::string display() const;
  // The variant's name with its payload: "Status(503)", "Timeout".
  std::string diagnostic() const;
  // The failure as the program's general error: its display text, no cause.
  Error to_error() const { return Error(display()); }

  bool operator==(const FailureKind&) const = default;

 private:
  FailureKind(Kind kind, std::string text, std::uint64_t number)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  std::uint64_t number_ = 0;
};

const char* kind_name(FailureKind::Kind kind);

// Memory the system refused while a source was asked, with where it happened ("while reading the
// answer") or nothing: this machine's failure, which rests no source, and never "the adapter crashed".
// Names the limit on address space when one is set.
FailureKind out_of_memory(std::string_view where = {});

// Whether the failure is this machine's own (memory, descriptors, threads) rather than the source's.
inline bool is_machine_failure(const FailureKind& failure) { return failure.kind() == FailureKind::Kind::Machine; }

inline std::ostream& operator<<(std::ostream& out, const FailureKind& failure) {
  return out << failure.diagnostic() << ": " << failure.display();
}

}  // namespace quorvane::core
