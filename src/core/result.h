/*
 * Carries a value or an error without exceptions: Result<T, E> holds a std::variant with the value
 * at index 0 and the error at index 1, built implicitly from a T or from the Fail wrapper that
 * fail() makes. Accessors assert the matching state, so callers test ok() or the bool conversion
 * first; the rvalue overloads move the contents out, as in std::move(r).error(). Result<void, E>
 * keeps a default-constructed error beside a flag instead.
 */
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"

namespace quorvane::core {

// Wraps a failure so that constructing a Result from it is never ambiguous with T.
template <class E>
struct Fail {
  E error;
};

template <class E>
Fail<std::decay_t<E>> fail(E&& error) {
  return Fail<std::decay_t<E>>{std::forward<E>(error)};
}

// A value or the reason there is none. Failures travel as values; nothing here throws.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // Construction by index keeps value and error apart even when T and E are the same or
  // convertible types.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
  Result(Fail<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  const E& error() const& {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  E&& error() && {
    assert(!ok());
    return std::move(*std::get_if<1>(&state_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    // Returns a copy, and converts the fallback to T only when there is no value.
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// Success that carries nothing.
struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Fail<F> failure) : error_(E(std::move(failure.error))), failed_(true) {}  // NOLINT

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  E& error() & {
    assert(failed_);
    return error_;
  }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  // Requires E to be default-constructible, since a successful Result still holds one.
  E error_{};
  bool failed_ = false;
};

using Status = Result<void, Error>;

}  // namespace quorvane::core
